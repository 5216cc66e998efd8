#include "failure_log.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "reporting/escaped_text.h"
#include "reporting/report_descriptor.h"
#include "reporting/reported_path.h"
#include "reporting/result_text.h"

namespace hx::log {
namespace {

Level ReadLevel() noexcept {
    const char* text = std::getenv("HALVIX_LOG");
    if (!text) return Level::kOff;
    char word[8] = {};
    size_t n = 0;
    for (; text[n] && n + 1 < sizeof word; ++n)
        word[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
    if (text[n]) return Level::kOff;  // longer than any level's name
    if (std::strcmp(word, "error") == 0) return Level::kError;
    if (std::strcmp(word, "info") == 0) return Level::kInfo;
    return Level::kOff;
}

// Paths of recordings that have reported a failure and not yet ended. A
// handful at a time at most; when memory for it runs out, lines are printed
// regardless. Never destroyed: recordings end during exit too.
std::mutex& ReportedLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::vector<std::string>& Reported() {
    static std::vector<std::string>* paths = new std::vector<std::string>;
    return *paths;
}

// True when this is the recording's first failure.
bool FirstFailure(const char* path) noexcept {
    std::lock_guard<std::mutex> guard(ReportedLock());
    std::vector<std::string>& reported = Reported();
    for (const std::string& p : reported)
        if (p == path) return false;
    try {
        reported.emplace_back(path);
    } catch (...) {
    }
    return true;
}

// A recording's path as a report shows it: at most 1023 bytes and a NUL.
constexpr size_t kPathCapacity = 1024;

// Narrows as the platform narrows the completion callback's path: a report
// shows the host's name.
void Narrow(const wchar_t* path, char (&narrow)[kPathCapacity]) noexcept {
    narrow[0] = '\0';
    if (path) NarrowReportedPath(path, narrow, kPathCapacity);
    if (path && path[0] && !narrow[0]) std::snprintf(narrow, sizeof narrow, "%s", "(a name this locale cannot show)");
}

// One write of the whole line, so that lines of threads reporting at once
// never interleave. Every part is escaped: the path is the host's, and even
// a system's message is not ours to trust with the terminal. A failure goes
// to the host's report file too.
void PrintLine(const char* path, const char* what, const char* reason, bool failure = false) noexcept {
    char shownPath[EscapedCapacity(kPathCapacity)];
    char shownWhat[512];
    char shownReason[512];
    EscapeText(path ? path : "", shownPath, sizeof shownPath);
    EscapeText(what, shownWhat, sizeof shownWhat);
    EscapeText(reason, shownReason, sizeof shownReason);
    char line[sizeof shownPath + sizeof shownWhat + sizeof shownReason + 32];
    if (reason)
        std::snprintf(line, sizeof line, "halvix: '%s': %s: %s\n", shownPath, shownWhat, shownReason);
    else
        std::snprintf(line, sizeof line, "halvix: '%s': %s\n", shownPath, shownWhat);
    if (!failure || Enabled(Level::kError)) {
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
    if (failure) WriteToReportDescriptor(line, std::strlen(line));
}

}  // namespace

Level ConfiguredLevel() noexcept {
    static const Level level = ReadLevel();
    return level;
}

bool FailuresReported() noexcept { return Enabled(Level::kError) || ReportDescriptorGiven(); }

void Failure(const char* path, const char* what, const char* reason) noexcept {
    if (!FailuresReported()) return;
    if (!path) path = "";
    if (FirstFailure(path)) PrintLine(path, what, reason, true);
}

void Failure(const wchar_t* path, const char* what, const char* reason) noexcept {
    if (!FailuresReported()) return;
    char narrow[kPathCapacity];
    Narrow(path, narrow);
    Failure(narrow, what, reason);
}

void FailedResult(const char* path, const char* what, int32_t result) noexcept {
    if (!FailuresReported()) return;
    char reason[96];
    DescribeResult(result, reason, sizeof reason);
    Failure(path, what, reason);
}

void FailedResult(const wchar_t* path, const char* what, int32_t result) noexcept {
    if (!FailuresReported()) return;
    char reason[96];
    DescribeResult(result, reason, sizeof reason);
    Failure(path, what, reason);
}

void Note(Level level, const char* path, const char* what) noexcept {
    if (!Enabled(level)) return;
    PrintLine(path, what, nullptr);
}

void Note(Level level, const wchar_t* path, const char* what) noexcept {
    if (!Enabled(level)) return;
    char narrow[kPathCapacity];
    Narrow(path, narrow);
    PrintLine(narrow, what, nullptr);
}

void Ended(const wchar_t* path) noexcept {
    if (!FailuresReported()) return;
    char narrow[kPathCapacity];
    Narrow(path, narrow);
    std::lock_guard<std::mutex> guard(ReportedLock());
    std::vector<std::string>& reported = Reported();
    for (size_t i = 0; i < reported.size(); ++i) {
        if (reported[i] == narrow) {
            reported.erase(reported.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

}  // namespace hx::log
