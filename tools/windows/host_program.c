/* A host of halvix.dll written in plain C, as a Windows program would be:
 * it links against the import library, so every declared function must be
 * exported under its C name. Run with a folder, it records there a GIF, an
 * MP4 and an HEVC file, each also into a missing folder, and GIFs under a
 * UTF-8 name and a code page 1252 name. It prints each completion as
 * "<label>: <path or NULL> on <caller|worker> thread", then, once every
 * recording has called back, "calls <label> <count>" for each and, for the
 * two named GIFs, whether the reported path holds the bytes asked for and
 * opens again. Exits 0 once every callback has come, 1 otherwise. */
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include <windows.h>

#include "halvix.h"

enum { kWidth = 64, kHeight = 48, kFrames = 6, kRate = 44100, kChannels = 2 };
enum { kGIF, kMP4, kHEVC };

typedef struct {
    const char* label;
    int kind;
    const char* name;    /* inside the output folder */
    UINT codePage;       /* the name's encoding, for reopening the reported path */
    char path[MAX_PATH * 4];
    char reported[1024];
    int hadPath;
    volatile LONG calls;
    RecorderHandle handle;
} Recording;

static DWORD mainThread;

static void report(void* context, const char* path) {
    Recording* r = context;
    r->hadPath = path != NULL;
    if (path) snprintf(r->reported, sizeof r->reported, "%s", path);
    printf("%s: %s on %s thread\n", r->label, path ? path : "NULL",
           GetCurrentThreadId() == mainThread ? "caller" : "worker");
    fflush(stdout);
    InterlockedIncrement(&r->calls);
}

static void paint(uint8_t* pixels, int frame) {
    int x, y;
    for (y = 0; y < kHeight; ++y) {
        for (x = 0; x < kWidth; ++x) {
            uint8_t* p = pixels + 4 * (y * kWidth + x);
            /* Red grows to the right, green upward (the first row in memory
             * is the bottom one), blue with the frame. */
            p[0] = (uint8_t)(x * 4);
            p[1] = (uint8_t)(y * 5);
            p[2] = (uint8_t)(frame * 40);
            p[3] = 255;
        }
    }
}

static int reopens(const Recording* r) {
    wchar_t wide[1024];
    HANDLE file;
    if (!MultiByteToWideChar(r->codePage, MB_ERR_INVALID_CHARS, r->reported, -1, wide, 1024)) return 0;
    file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    CloseHandle(file);
    return 1;
}

int main(int argc, char** argv) {
    static uint8_t pixels[kWidth * kHeight * 4];
    static float tone[kRate / 10 * kChannels];
    Recording recordings[] = {
        {.label = "gif", .kind = kGIF, .name = "host.gif", .codePage = CP_UTF8},
        {.label = "gif-missing", .kind = kGIF, .name = "missing\\host.gif", .codePage = CP_UTF8},
        {.label = "mp4", .kind = kMP4, .name = "host.mp4", .codePage = CP_UTF8},
        {.label = "mp4-missing", .kind = kMP4, .name = "missing\\host.mp4", .codePage = CP_UTF8},
        {.label = "hevc", .kind = kHEVC, .name = "host-hevc.mp4", .codePage = CP_UTF8},
        {.label = "hevc-missing", .kind = kHEVC, .name = "missing\\host-hevc.mp4", .codePage = CP_UTF8},
        /* "ünï-日本.gif" in UTF-8, and "café €.gif" in code page 1252, which
         * is not valid UTF-8 and so goes through the current locale. */
        {.label = "utf8", .kind = kGIF, .name = "\xc3\xbcn\xc3\xaf-\xe6\x97\xa5\xe6\x9c\xac.gif", .codePage = CP_UTF8},
        {.label = "cp1252", .kind = kGIF, .name = "caf\xe9 \x80.gif", .codePage = 1252},
    };
    const int count = (int)(sizeof recordings / sizeof recordings[0]);
    int i, frame, waited, all = 0, width = 0, height = 0;
    HRESULT com;

    if (argc < 2) {
        fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    mainThread = GetCurrentThreadId();
    /* A GIF recorder needs a COM apartment on its thread. */
    com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) {
        fprintf(stderr, "CoInitializeEx failed: 0x%08lx\n", (unsigned long)com);
        return 1;
    }
    if (!setlocale(LC_CTYPE, ".1252")) {
        fprintf(stderr, "the C runtime has no code page 1252 locale\n");
        return 1;
    }
    memset(tone, 0, sizeof tone);

    for (i = 0; i < count; ++i) {
        Recording* r = &recordings[i];
        snprintf(r->path, sizeof r->path, "%s\\%s", argv[1], r->name);
        if (r->kind == kGIF)
            r->handle = HXCreateGIFRecorder(kWidth, kHeight, 0.1f, r->path, report, r);
        else if (r->kind == kMP4)
            r->handle = HXCreateMP4Recorder(kWidth, kHeight, 30.0f, 0, 0, kRate, kChannels, r->path, report, r);
        else
            r->handle = HXCreateHEVCRecorder(kWidth, kHeight, 30.0f, 0, 0, kRate, kChannels, r->path, report, r);
        HXFrameSize(r->handle, &width, &height);
        if (width != kWidth || height != kHeight) {
            fprintf(stderr, "%s: frame size %dx%d, expected %dx%d\n", r->label, width, height, kWidth, kHeight);
            return 1;
        }
    }
    for (frame = 0; frame < kFrames; ++frame) {
        const int64_t at = (int64_t)frame * 33333333;
        paint(pixels, frame);
        for (i = 0; i < count; ++i) {
            HXCommitFrame(recordings[i].handle, pixels, at);
            HXCommitSamples(recordings[i].handle, tone, (int)(sizeof tone / sizeof tone[0]), at);
        }
    }
    for (i = 0; i < count; ++i) HXFinishWriting(recordings[i].handle);

    /* MP4 callbacks come from a worker thread, possibly after the finish
     * call has returned; a short wait after the last shows any second one. */
    for (waited = 0; waited < 60000 && !all; waited += 50) {
        Sleep(50);
        for (all = 1, i = 0; i < count; ++i) all = all && recordings[i].calls > 0;
    }
    Sleep(300);
    for (i = 0; i < count; ++i) printf("calls %s %ld\n", recordings[i].label, (long)recordings[i].calls);
    for (i = 0; i < count; ++i) {
        const Recording* r = &recordings[i];
        if (r->codePage == CP_UTF8 && strcmp(r->label, "utf8") != 0) continue;
        printf("same-bytes %s %s\n", r->label, r->hadPath && strcmp(r->reported, r->path) == 0 ? "yes" : "no");
        printf("reopens %s %s\n", r->label, r->hadPath && reopens(r) ? "yes" : "no");
    }
    CoUninitialize();
    if (!all) {
        fprintf(stderr, "not every recording called back within 60 s\n");
        return 1;
    }
    return 0;
}
