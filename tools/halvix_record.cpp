// halvix-record: records raw RGBA frames (a file or a pipe, e.g. from ffmpeg)
// and optional raw audio into an MP4 or GIF through the public C API.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audio_feed.h"
#include "completion_wait.h"
#include "declared_rate.h"
#include "demo_scene.h"
#include "halvix.h"
#include "input_layout.h"
#include "interruption.h"
#include "output_target.h"
#include "progress_line.h"
#include "raw_input.h"
#include "record_options.h"
#include "recording_summary.h"
#include "row_flip.h"
#include "terminal.h"

namespace {

using halvix_record::OutputFormat;
using halvix_record::RecordOptions;

// The library explains its failures on standard error when asked to; a
// command line always wants that. A request for more ("info") stands.
void AskLibraryForReasons() {
    const char* level = std::getenv("HALVIX_LOG");
    // An unset variable becomes the empty string, and lower case lets "INFO" match. Any value
    // other than info is overwritten with "error".
    std::string lower = level ? level : "";
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "info") setenv("HALVIX_LOG", "error", 1);
}

// Problems collected during a run, reported together as one line.
class Problems {
public:
    void Add(const std::string& message) {
        // Empty messages are ignored, so callers can add an error or a note without first checking
        // that there is one.
        if (!message.empty()) text_ += (text_.empty() ? "" : "; ") + message;
    }
    bool empty() const { return text_.empty(); }
    void Report() const { std::fprintf(stderr, "halvix-record: %s\n", text_.c_str()); }

private:
    std::string text_;
};

// The returned handle may be null. The wait object is given as the callback's context, so it has
// to stay alive until the callback has come.
RecorderHandle CreateRecorder(const RecordOptions& o, const std::string& path, halvix_record::CompletionWait* wait) {
    // Zero rate and channels stand for a recording without sound. The GIF recorder takes neither,
    // nor the encoder rate; it is timed by frameDuration.
    const int rate = o.HasAudio() ? o.sampleRate : 0;
    const int channels = o.HasAudio() ? o.channels : 0;
    const halvix_record::EncoderRate video = halvix_record::DeclaredRate(o.fps, o.bitrate, o.keyframeInterval);
    switch (o.format) {
        case OutputFormat::kGIF:
            return HXCreateGIFRecorder(o.width, o.height, static_cast<float>(o.frameDuration), path.c_str(),
                                       halvix_record::CompletionWait::Callback, wait);
        case OutputFormat::kHEVC:
            return HXCreateHEVCRecorder(o.width, o.height, video.frameRate, video.bitrate, video.keyframeInterval,
                                        rate, channels, path.c_str(), halvix_record::CompletionWait::Callback, wait);
        case OutputFormat::kH264:
            break;
    }
    return HXCreateMP4Recorder(o.width, o.height, video.frameRate, video.bitrate, video.keyframeInterval, rate,
                               channels, path.c_str(), halvix_record::CompletionWait::Callback, wait);
}

// Runs one recording from checks to exit status: claim the output, open the inputs, commit frames
// with their audio, finish, then settle the output. Problems are gathered on the way and printed
// as one line. Returns 2 for a terminal where data belongs, 1 for a failure or any problem, 128
// plus the signal number for a stopped run, and 0 otherwise.
int Record(const RecordOptions& o) {
    Problems problems;
    // Declared ahead of the AudioFeed, which keeps a plain pointer to audioFile, so the input is
    // destroyed after its user.
    halvix_record::RawInput video, audioFile;
    std::string error;
    if ((o.input == "-" || o.audioPath == "-") && halvix_record::StandardInputIsTerminal()) {
        problems.Add("standard input is a terminal; pipe raw data in or name an input file");
        problems.Report();
        return 2;
    }
    if (o.output == "-" && halvix_record::StandardOutputIsTerminal()) {
        problems.Add("standard output is a terminal; redirect it (> out.gif) or name an output file");
        problems.Report();
        return 2;
    }
    // The output first: a missing folder or an existing file is reported
    // before a live pipe is waited for.
    halvix_record::OutputTarget target;
    if (!target.Prepare(o.output, o.format, o.overwrite, &error)) {
        problems.Add(error);
        problems.Report();
        return 1;
    }
    // Caught from here on: opening a FIFO waits for its writer, and a stop
    // then must not leave the claimed OUTPUT behind.
    halvix_record::CatchInterruptions();
    // Ends a run whose input did not open, giving up the claimed output. A signal takes the place
    // of the reason passed in, because it may be what broke off the opening: SIGINT, number 2,
    // then gives status 130.
    auto endBeforeRecording = [&](const std::string& what) {
        target.Discard();
        const int stopSignal = halvix_record::InterruptingSignal();
        problems.Add(stopSignal ? std::string("stopped by ") + halvix_record::SignalName(stopSignal) +
                                      " before the input opened; nothing was recorded"
                                : what);
        problems.Report();
        return stopSignal ? 128 + stopSignal : 1;
    };
    if (!o.demo && !video.Open(o.input, &error))
        return endBeforeRecording("cannot open input '" + o.input + "': " + error);
    if (!o.audioPath.empty() && !audioFile.Open(o.audioPath, &error))
        return endBeforeRecording("cannot open audio '" + o.audioPath + "': " + error);

    // The frame and one row for flipping, reused for every frame.
    const size_t frameBytes = o.FrameBytes();
    const size_t rowBytes = static_cast<size_t>(o.width) * 4;
    std::vector<uint8_t> frame, row;
    // Allocated before any recorder exists, so a size too big for memory ends with its own message
    // and the claim on the output given up.
    try {
        frame.resize(frameBytes);
        row.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        target.Discard();
        problems.Add("not enough memory for " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                     " frames");
        problems.Report();
        return 1;
    }

    std::unique_ptr<halvix_record::AudioFeed> audio;
    if (o.HasAudio()) {
        // Audio asked for without a path means the built-in tone.
        audio = o.audioPath.empty()
                    ? std::make_unique<halvix_record::AudioFeed>(o.sampleRate, o.channels)
                    : std::make_unique<halvix_record::AudioFeed>(&audioFile, o.sampleRate, o.channels, o.audioFormat);
    }

    // Created with the first frame: input without one records nothing.
    halvix_record::CompletionWait completion;
    RecorderHandle recorder = nullptr;

    halvix_record::ProgressLine progress(!o.quiet && halvix_record::StandardErrorIsTerminal());
    int64_t frames = 0;
    std::string layoutWarning;
    // A negative limit means no limit, and 0 commits no frame. The signal is looked at between
    // frames, so a frame already read in full is still committed.
    while (!halvix_record::InterruptingSignal() && (o.frameLimit < 0 || frames < o.frameLimit)) {
        if (o.demo) {
            halvix_demo::DrawFrame(static_cast<int>(frames), o.fps, o.width, o.height, &frame);
        } else {
            const size_t got = video.Read(frame.data(), frameBytes);
            // Getting 0 bytes without a failure is the normal end and adds no problem. For 2x2
            // frames of 16 bytes, 10 bytes after two full frames report frame 3 with 6 of 16
            // missing.
            if (got < frameBytes) {
                if (halvix_record::InterruptingSignal()) break;  // a partial frame is no frame
                if (video.failed())
                    problems.Add("cannot read " + video.name() + ": " + video.failure());
                else if (got > 0)
                    problems.Add("input ends partway through frame " + std::to_string(frames + 1) + " (" +
                                 std::to_string(frameBytes - got) + " of " + std::to_string(frameBytes) +
                                 " bytes missing)");
                break;
            }
            // Judged on the first frame, and before the flip changes the order of its rows.
            if (frames == 0) layoutWarning = halvix_record::LayoutWarning(frame.data(), frameBytes);
            // The library takes rows bottom-up, so input stored top-down is turned over in place.
            // The demo scene is drawn bottom-up already and skips this.
            if (!o.bottomUp) halvix_record::FlipRows(frame.data(), rowBytes, o.height, row.data());
        }
        if (!recorder) {
            // The target is shown just around the creation, and again around the finish. Hiding it
            // before the null check leaves the same state whether or not a recorder came back.
            target.ShowToLibrary();
            recorder = CreateRecorder(o, target.libraryPath(), &completion);
            target.HideFromLibrary();
            if (!recorder) {
                target.Discard();
                problems.Add("could not create a recorder (out of memory)");
                problems.Report();
                return 1;
            }
        }
        // Computed from the frame number instead of adding up durations, so rounding stays under a
        // nanosecond: at 30 fps frame 1 is at 33333333 ns and frame 3 at exactly 100000000.
        HXCommitFrame(recorder, frame.data(), std::llround(static_cast<double>(frames) * 1e9 / o.fps));
        // Counted before the audio is committed, so the audio's end is where this frame ends. At
        // 48000 Hz and 29.97 fps that is sample frame 1601 after the first frame and 3203 after
        // the second.
        ++frames;
        // The audio that plays while this frame shows.
        if (audio) audio->CommitUntil(recorder, static_cast<int64_t>(std::floor(frames * o.sampleRate / o.fps)));
        progress.Update(frames);
    }
    // Signals during the finish are noted, not obeyed: the file is
    // completed either way, and a second one still ends the program.
    if (recorder) target.ShowToLibrary();
    HXFinishWriting(recorder);
    // Without a recorder no callback would come and the wait would not end, so the test for one
    // stands first.
    const bool written = recorder && completion.Wait();
    target.HideFromLibrary();
    halvix_record::ReleaseInterruptions();
    progress.Finish(frames);
    // Read once, after the finish, so the message and the exit status name the same signal.
    const int stopSignal = halvix_record::InterruptingSignal();

    // Empty input is a problem of its own just when no read error or signal already explains it.
    if (frames == 0 && problems.empty() && !stopSignal) problems.Add("no frames in " + video.name());
    // Has to be in before Settle, whose second argument is whether the run had problems. Audio
    // that merely ends before the video adds nothing.
    if (audio) problems.Add(audio->error());
    // An old OUTPUT gives way only to a run that went as asked: one that
    // exits 0, or that the user stopped with a signal.
    std::string note;
    // The stop message is added further down for a reason: put in earlier, it would make a run
    // stopped by the user look like a faulty one here.
    const bool placed = target.Settle(written, problems.empty(), frames > 0, &error, &note);
    // With no recorder nothing was there to write, and the reason has been given already.
    if (!written && recorder) problems.Add("could not write '" + o.output + "'");
    if (!placed) problems.Add(error);
    problems.Add(note);
    if (stopSignal) {
        problems.Add(std::string("stopped by ") + halvix_record::SignalName(stopSignal) + " after " +
                     std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
                     (written && placed ? "; '" + o.output + "' is complete" : ""));
    }
    if (!problems.empty()) problems.Report();
    // Kept apart from the problems, so a suspicious layout does not change the exit status.
    if (!layoutWarning.empty()) std::fprintf(stderr, "halvix-record: warning: %s\n", layoutWarning.c_str());
    // Being quiet drops this summary and the progress line, not the problems or the warning.
    if (!o.quiet && target.holdsRecording()) {
        halvix_record::RecordingSummary summary;
        summary.output = o.output;
        summary.frames = frames;
        // GIF frames last frameDuration each, so 50 frames of 0.1 s make 5 seconds; for MP4, 90
        // frames at 30 fps make 3.
        summary.seconds = static_cast<double>(frames) *
                          (o.format == OutputFormat::kGIF ? o.frameDuration : 1.0 / o.fps);
        summary.width = o.width;
        summary.height = o.height;
        summary.bytes = target.size();
        std::fprintf(stderr, "halvix-record: %s\n", halvix_record::SummaryLine(summary).c_str());
    }
    // The order matters: a file that was not written or placed gives 1 even after a signal, and
    // the signal is tested before the problems because its own message is one of them.
    if (!written || !placed) return 1;
    if (stopSignal) return 128 + stopSignal;
    return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    RecordOptions options;
    std::string error;
    switch (halvix_record::ParseRecordOptions(argc, argv, &options, &error)) {
        case halvix_record::ParseOutcome::kHelp:
            std::fputs(halvix_record::RecordUsage(), stdout);
            return 0;
        case halvix_record::ParseOutcome::kVersion:
            std::fputs(halvix_record::RecordVersion().c_str(), stdout);
            return 0;
        case halvix_record::ParseOutcome::kError:
            std::fprintf(stderr, "halvix-record: %s\n", error.c_str());
            return 2;
        case halvix_record::ParseOutcome::kRun:
            break;
    }
    // Done ahead of Record, where the first library calls are made, so the setting is in place by
    // then.
    AskLibraryForReasons();
    // Turns an exception that Record did not handle, such as a failed allocation, into a message
    // and status 1.
    try {
        return Record(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halvix-record: %s\n", e.what());
        return 1;
    }
}
