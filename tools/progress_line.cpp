/*
 * Keeps one status line on standard error, redrawn in place after a carriage return until Finish
 * ends it with a newline and turns drawing off. Rates and times count from construction.
 */
#include "progress_line.h"

#include <cstdio>

namespace halvix_record {

namespace {
constexpr std::chrono::milliseconds kRedrawEvery(250);
}

ProgressLine::ProgressLine(bool enabled)
    : enabled_(enabled), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void ProgressLine::Update(int64_t frames) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // drawn_ lets the first update through at once; lastDraw_ starts at construction and would
    // otherwise hold it back for 250 ms.
    if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
    lastDraw_ = now;
    Draw(frames);
}

void ProgressLine::Finish(int64_t frames) {
    if (!enabled_) return;
    Draw(frames);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    enabled_ = false;
}

void ProgressLine::Draw(int64_t frames) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = elapsed > 0 ? frames / elapsed : 0;
    // 125.5 seconds become 2 minutes and 5.5 seconds, shown as 2:05.5.
    const long minutes = static_cast<long>(elapsed / 60);
    const double seconds = elapsed - minutes * 60.0;
    // Trailing spaces cover a longer line drawn before.
    std::fprintf(stderr, "\rframes %lld  %.1f fps  elapsed %ld:%04.1f   ", static_cast<long long>(frames), rate,
                 minutes, seconds);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace halvix_record
