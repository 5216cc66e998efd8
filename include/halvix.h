/*
 * Halvix: records what a host renders into MP4 (H.264 or HEVC video, AAC
 * audio) and looping animated GIF files.
 *
 * Usage:
 *
 *   static void done(void* context, const char* path) {
 *       // path is NULL when the file could not be completed. It points at
 *       // library storage that lives only during this call: copy it.
 *       printf("%s\n", path ? path : "recording failed");
 *   }
 *
 *   RecorderHandle r = HXCreateGIFRecorder(320, 240, 0.04f, "out.gif", done, NULL);
 *   for (int i = 0; i < frames; ++i)
 *       HXCommitFrame(r, pixels, i * 40000000LL);  // bottom-up RGBA, ns
 *   HXFinishWriting(r);                           // r is invalid from here on
 *
 * A GIF recorder has called back when HXFinishWriting returns. An MP4 or HEVC
 * recorder calls back later, on a worker thread: have the callback set a flag
 * or signal a condition, and wait for it before using the file.
 *
 * Pixel buffers are tightly packed 8-bit RGBA (bytes R, G, B, A), width * 4
 * bytes per row, and bottom-up: the first row in memory is the bottom row of
 * the picture (the layout of an OpenGL read-back). Every output file shows the
 * picture upright.
 *
 * Timestamps are signed 64-bit nanoseconds on any clock of the host's.
 * Audio is interleaved 32-bit floats in the range -1.0 to 1.0; a sample count
 * always counts floats, not frames.
 *
 * Threads: the functions run on the calling thread. Calls with one recorder
 * must not overlap; different recorders may be used from different threads at
 * once.
 *
 * One contract, two platforms. What this header says holds on every
 * platform unless it is marked "Linux:" or "Windows:". On Windows the
 * recorders write through the system's Media Foundation and Windows Imaging
 * Component, whose encoders decide what they take (sizes, rates, sample
 * rates) and how a file is laid out; on Linux through the library's own
 * stand-in for them, on FFmpeg's encoders. What the library does at the
 * edges (sizes, rates, sound, time, outputs), and what Windows decides
 * itself, is listed once, in docs/edges.md. Windows: the DLL needs Windows 8
 * or later; HEVC needs the system's HEVC encoder (Windows 10 with its video
 * extension), without which an HEVC recording reports a NULL path.
 *
 * Failure reports: with HALVIX_LOG=error in the environment (read once, at
 * the first report) the library writes one line to standard error for each
 * recording that fails, "halvix: 'PATH': what failed: why", and for each
 * argument it had to replace (a frame rate outside 1 to 1000, sound that
 * cannot be encoded). HALVIX_LOG=info adds a line as each recording starts
 * and ends. Unset, or any other value: silent. What is not printable is
 * escaped, so a report is always one line. Linux: HALVIX_LOG_FD names a file
 * of the host's that gets the failure lines too. The reasons, the escaping
 * and HALVIX_LOG_FD: docs/failure-reports.md.
 *
 * Invalid arguments never stop the host: no function reports an error, none
 * reads past the buffers described here, and every recording passed to
 * HXFinishWriting ends in exactly one callback. What cannot be recorded is
 * dropped, and a recording that cannot give a complete file reports a NULL
 * path. In particular:
 *   - width or height below 1, or a frame whose byte count width * height * 4
 *     does not fit 32 bits: every commit does nothing, the pixel buffer is
 *     never read, and the recording reports NULL. Other sizes must come with
 *     full width * height * 4 byte buffers, even sizes a format cannot hold
 *     (above 65535 for GIF; for MP4 and HEVC, Linux: above 8192, Windows:
 *     beyond what the system's encoder takes), which also report NULL; such
 *     a recording reads no frame.
 *   - Memory that runs out during a recording fails it: the recording reports
 *     a NULL path, and later commits do nothing and read nothing.
 *   - A host that dies mid-recording leaves a GIF holding the frames it
 *     committed. Linux: all but the last two at most, and the file ends like
 *     a finished one at every moment, even when the host dies inside a
 *     write; a disk that fills fails the recording and leaves the file with
 *     every frame written before, ending in the trailer. Linux: it also
 *     leaves an MP4 that players open, holding all but about the last second
 *     committed; a clean finish turns it into a regular MP4, and a host
 *     killed during that finish still leaves a file that plays. Windows: an
 *     MP4 whose host died before the finish is not expected to play. How
 *     the files are written: docs/formats.md.
 *
 * Linux: the library changes none of the allocator's settings, FFmpeg's log
 * settings or the affinity of a host's thread; how it keeps to that, and
 * the memory left after recording: docs/platforms.md.
 */
#ifndef HALVIX_H
#define HALVIX_H

#include <stdint.h>

/* The version of this header and of the library built from it. The shared
 * library's name carries the major version (libhalvix.so.0, halvix.dll
 * without one); pkg-config and the CMake package report the whole one. */
#define HALVIX_VERSION_MAJOR 0
#define HALVIX_VERSION_MINOR 1
#define HALVIX_VERSION_PATCH 0
#define HALVIX_VERSION_STRING "0.1.0"

#if defined(_WIN32)
#  if defined(HALVIX_BUILDING)
#    define HX_API __declspec(dllexport)
#  else
#    define HX_API __declspec(dllimport)
#  endif
#else
#  define HX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open recorder. Valid from the create call that returned it until
 * HXFinishWriting is called with it; the host only stores and passes it. */
typedef struct HXRecorder* RecorderHandle;

/* Called exactly once for every recording passed to HXFinishWriting, with the
 * context given at creation (never read by the library, may be NULL) and the
 * output path, or NULL when the file could not be completed (no frame, a
 * write error such as a full disk, a path that cannot be created, a frame
 * size that cannot be recorded, the file removed or replaced while it was
 * written, a file another recording of this process is writing, an output
 * that stalls); HALVIX_LOG=error says which (see the top of this header).
 * The path is library storage that exists only during the call.
 * Thread: for a GIF recorder, the thread that calls HXFinishWriting, before
 * that call returns. For an MP4 or HEVC recorder, a worker thread of the
 * library, before or after HXFinishWriting returns, possibly while the host
 * is calling the library for other recorders, or during exit (see
 * HXFinishWriting). A recorder whose output could not be opened calls back
 * on the thread of HXFinishWriting.
 * The callback must not call the library with the finished handle.
 * The callback is the last thing the library does for its recording: the
 * recording's threads, encoders and file have ended before the call (Linux:
 * and the memory it kept has gone back, see docs/platforms.md). A host may
 * unload the library (dlclose, Windows: FreeLibrary) as soon as its last
 * callback has been called, from another thread even before that callback
 * returns, once none of its own calls into the library is under way.
 * Linux: the library is linked never to be unloaded (-z nodelete), because
 * a worker still returns through its code after calling back: dlclose
 * leaves it loaded, and a later dlopen finds the same copy. Windows: for the
 * same reason the first MP4 or HEVC recorder pins halvix.dll in the process;
 * a host that records only GIFs may free it once its HXFinishWriting calls
 * have returned.
 * Callbacks should not throw. A C++ exception that leaves one stops where it
 * leaves the callback: it is dropped, HALVIX_LOG=error reports it in one
 * line ("the callback threw an exception; it was dropped"), the recording
 * has been released already, and the host goes on. */
typedef void (*RecordingCallback)(void* context, const char* path);

/* Creates a recorder writing an MP4 file with H.264 video and, when
 * sampleRate and channelCount are both positive, AAC audio.
 *   width, height     frame size in pixels; every frame has this size.
 *                     Linux: 1 to 8192 (odd sides padded, see
 *                     docs/edges.md). Windows: the sizes the system's
 *                     encoder takes.
 *   frameRate         frames per second (declared to players, truncated to
 *                     a whole number; each frame is placed at its own
 *                     timestamp). A television rate, within 0.02% of
 *                     N*1000/1001 below 480 (29.97, 59.94, 23.976 or 23.98),
 *                     is declared as exactly N*1000/1001. Outside 1 to
 *                     1000, and how the file counts time: docs/edges.md.
 *   bitrate           video bits per second. Linux: 0 or below: the
 *                     encoder's default quality (limits: docs/edges.md).
 *   keyframeInterval  seconds between key frames; 0 or below, or too many
 *                     frames for 32 bits: the encoder's default.
 *   sampleRate        audio samples per second per channel; Linux: 8000 to
 *                     96000 (a rate AAC has no profile for is
 *                     resampled to the next one above), Windows: the system's AAC encoder takes
 *                     44100 and 48000.
 *   channelCount      audio channels; Linux: 1 to 8, Windows: what the
 *                     system's AAC encoder takes (1, 2, 6). With either
 *                     zero or below, or one the encoder does not take, the
 *                     file has video only.
 *   path              output path, a NUL-terminated string; read only during
 *                     the call; cut after 1023 characters. NULL is taken as
 *                     an empty path. Its extension chooses the container:
 *                     Linux takes .mp4, .m4v and .mov in any case, Windows
 *                     those its media framework maps to MPEG-4; any other
 *                     name reports NULL.
 *                     Linux: the path's bytes are the file's name, text or
 *                     not: read in the C runtime's current locale (UTF-8
 *                     under the default "C" locale), with each byte that is
 *                     not text there kept as it is; the callback's path is
 *                     the same bytes.
 *                     Windows: a path that is valid UTF-8 is read as UTF-8,
 *                     any other in the C runtime's current locale (its code
 *                     page; a code-page name whose bytes happen to form
 *                     valid UTF-8 is read as UTF-8); the callback's path
 *                     comes back in the same encoding.
 *                     Linux: a FIFO nobody reads (or any file whose
 *                     opening would wait) is not waited for: the recording
 *                     reports NULL. A FIFO with a reader gets the MP4 as a
 *                     stream of fragments, which is not made regular.
 *                     Linux: the file is opened once, at creation, and
 *                     written and finished through that one descriptor; a
 *                     new file gets mode 0666 less the host's umask (0222
 *                     or 0277 record fine). What a file at path held is
 *                     kept until the recording starts (its encoders open):
 *                     a recording refused before then (a size the format
 *                     cannot hold, a missing folder) leaves it as it was,
 *                     and removes an empty file it created itself. A file
 *                     or FIFO that another recording of this process is
 *                     writing, under any name, is not taken: the new
 *                     recording reports NULL and touches nothing, the
 *                     first records on. A pipe or device that takes no
 *                     byte for 10 s fails the recording: the calls waiting
 *                     on it return, and the callback reports NULL.
 *                     Windows: the system's sink writer decides when an
 *                     existing file is replaced and whether one file may
 *                     take two recordings.
 *   callback, context the completion callback and the pointer handed back.
 *                     A NULL callback is never called.
 * Returns a handle, or NULL only when memory runs out. A recorder whose file
 * cannot be written still returns a handle: its commits do nothing and its
 * finish reports a NULL path. Linux: HEVC recorders created while address
 * space is short (a low RLIMIT_AS) use fewer encoder threads, or report a
 * NULL path; recorders created while the process can start no more threads
 * report a NULL path. A thread of a recording that cannot start later
 * leaves its work to the thread that commits (slower commits, the same
 * file). */
HX_API RecorderHandle HXCreateMP4Recorder(int width, int height, float frameRate, int bitrate,
                                          int keyframeInterval, int sampleRate, int channelCount,
                                          const char* path, RecordingCallback callback,
                                          void* context);

/* As HXCreateMP4Recorder, with HEVC (Main profile) video. */
HX_API RecorderHandle HXCreateHEVCRecorder(int width, int height, float frameRate, int bitrate,
                                           int keyframeInterval, int sampleRate, int channelCount,
                                           const char* path, RecordingCallback callback,
                                           void* context);

/* Creates a recorder writing an animated GIF that repeats forever. Frame n
 * (from 0) stands for the time from n * frameDuration to (n + 1) *
 * frameDuration seconds; a GIF counts in hundredths of a second, so each
 * frame is shown until its end time rounded to the nearest hundredth, and
 * the delays add up to every frame's time within half a hundredth: 1/30 s
 * gives 3, 4, 3, 3, 4, 3..., 1/15 s gives 7, 6, 7, 7, 6, 7..., 0.04 gives 4.
 * A frame duration that is not a positive number is taken as 0.1 s (how
 * players show a frame without a delay), one above 655.35 s as 655.35.
 * Linux: no frame is shown for less than two hundredths (browsers show
 * shorter ones for ten): above 50 frames a second, a frame that would be is
 * replaced by the next, which is shown from its time on, so a 60 fps
 * recording becomes 40 frames a second of the right length. A frame the same
 * as the one before is not written: the one before is shown for its time
 * too. Windows: the Imaging Component writes each delay as given, so above
 * 50 frames a second some frames get 0 or 1 hundredth, which players show
 * for ten.
 * Each frame's palette of up to 255 colours is fitted to what it draws, or
 * is the first frame's (the file's global palette) where that costs fewer
 * bytes for the error it adds; a frame with at most 255 distinct colours is
 * stored exactly.
 * Linux: HXCommitFrame copies the frame and returns; the palette and
 * dithering run on a thread of the recording, which holds at most two frames
 * (a host that commits faster waits for room), and compression and writing
 * on a second, at most two frames behind the first. Where a thread cannot
 * start, its work is done by the thread that hands it on. After the first frame
 * only pixels whose colour changed are drawn, within the rectangle around
 * them (a frame with no change is one transparent pixel); the rest show the
 * frame before, so still parts of the picture cost almost nothing and keep
 * exactly the colour they were shown with.
 * Width or height above 65535 cannot be held by a GIF: such a recording
 * reports a NULL path. Timestamps are ignored. Other arguments as for
 * HXCreateMP4Recorder.
 * Linux: the output opens at creation without waiting: besides a file it
 * may be a character device (/dev/null) or a pipe that a process reads. A
 * FIFO that no process reads, a block device, or an output that cannot be
 * opened at once reports a NULL path, as does a pipe whose reader leaves or
 * takes nothing for 10 s. An existing file is kept until the first frame is
 * written (a GIF finished without one, or too large, leaves it as it was),
 * and a file or FIFO another recording of this process is writing is not
 * taken, as for HXCreateMP4Recorder. Windows: the Imaging Component's file
 * stream decides both.
 * Windows: the creating thread must have entered a COM apartment
 * (CoInitializeEx) first, as an MP4 or HEVC recorder created earlier on the
 * same thread does; otherwise the recording reports a NULL path. On other
 * systems any thread may create one. An imaging component that cannot write
 * a GIF's looping block or frame delays at all (Wine's) still gets every
 * frame: that file plays once, at the decoder's default pace. */
HX_API RecorderHandle HXCreateGIFRecorder(int width, int height, float frameDuration,
                                          const char* path, RecordingCallback callback,
                                          void* context);

/* Stores the width and height given at creation. A NULL recorder does
 * nothing; NULL output pointers are skipped. */
HX_API void HXFrameSize(RecorderHandle recorder, int* width, int* height);

/* Adds one frame: width * height * 4 bytes of bottom-up RGBA, read only
 * during the call. A NULL recorder or buffer does nothing.
 * Linux: a commit waits while the encoder is behind, at most until the
 * output has taken nothing for 10 s, which fails the recording. MP4 and
 * HEVC: while the encoder warms up (the first 2 s of frames at the declared
 * rate), up to 8 more frames (16 above 1080p) of a host that commits no
 * sooner than its timestamps wait converted (1.5 bytes a pixel), so that
 * it is not held.
 * MP4 and HEVC: timestamps count in units of 100 ns (the rest is dropped).
 * Linux: any int64_t is a valid timestamp; the file's timeline starts at the
 * first frame taken, frames and sound share it, a frame not later than the
 * last one taken is dropped, and a long pause of both is shortened for both
 * alike: docs/edges.md says how. */
HX_API void HXCommitFrame(RecorderHandle recorder, const uint8_t* pixelBuffer, int64_t timestamp);

/* Adds sampleCount interleaved floats whose first value plays at timestamp
 * (ns). Audio committed before the first frame is dropped. A GIF recorder
 * ignores audio. A NULL recorder or buffer, or a count of 0 or below, does
 * nothing. Values outside -1.0 to 1.0 are clipped; not-a-number plays as
 * silence.
 * Linux: late, overlapping and missing sound, and pauses, are handled as
 * docs/edges.md lists; the sound track lasts as long as the frames,
 * silent where no sound came, in a killed host's file too. */
HX_API void HXCommitSamples(RecorderHandle recorder, const float* sampleBuffer, int sampleCount,
                            int64_t timestamp);

/* Completes the file and calls the callback once; the handle is invalid from
 * the moment of the call. A NULL recorder does nothing.
 * Linux: a host that returns from main or calls exit right after this call
 * still gets its MP4 and HEVC files whole, and their callbacks: exit waits
 * until every recording already passed to HXFinishWriting has
 * completed and called back, for at most 30 s in all (a file not done by
 * then is left as by a host that dies). Those callbacks then run inside
 * exit, after main has returned if it did: their context must not point
 * into main's stack.
 * Exit called from a callback does not wait for that callback's recording,
 * which is complete by then, only for the others. Not waited for: recordings
 * never passed to HXFinishWriting, and the parent's recordings in a child of
 * fork; _exit, quick_exit and signals do not wait at all. Windows: the
 * process ends the library's threads before it could wait: wait for the
 * callback there, as every host should. */
HX_API void HXFinishWriting(RecorderHandle recorder);

#ifdef __cplusplus
}
#endif

#endif /* HALVIX_H */
