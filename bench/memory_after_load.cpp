// Resident memory of a host around loads of recordings, measured the way a
// host would see it: before its first create, at the peak, and after the
// last callback (2 s, 10 s, and once more after a malloc_trim(0) of the
// host's own). Not a test: the loads run for minutes.
//
//   memory_after_load crowd [seconds]   24 recorders at once in real time:
//                                       10 MP4 720p with sound, 8 HEVC 360p,
//                                       6 GIF 320x240 (default 180 s)
//   memory_after_load mp4s              16 MP4 720p with sound at once, 10 s
//   memory_after_load hevc-row [count]  HEVC 320x240 recordings with sound,
//                                       10 frames each, one after another
//                                       (default 600)
//   memory_after_load full-hd           an H.264 and an HEVC 1080p recording
//                                       at once, 60 frames
//
// Prints key=value lines (resident figures in MB) and, before the first
// create and after the last callback, where the resident memory lies: the main arena, the other
// arenas (their free tops among it), blocks mapped on their own, library
// images and the rest. Which libhalvix is measured is printed too
// (LD_LIBRARY_PATH chooses another build's).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halvix.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMB = 1024.0 * 1024.0;

double ResidentMB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / kMB;
}

// Samples resident memory every 20 ms and keeps the largest.
class PeakWatch {
public:
    PeakWatch() : thread_([this] {
        while (!done_) {
            const double now = ResidentMB();
            double seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }) {}
    ~PeakWatch() {
        done_ = true;
        thread_.join();
    }
    double peak() const { return peak_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

// Callbacks counted across all recordings, with the time of the last one.
class Completions {
public:
    static void Callback(void* context, const char* path) {
        auto* self = static_cast<Completions*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->count_;
        if (path) ++self->paths_;
        self->last_ = Clock::now();
        self->arrived_.notify_all();
    }
    void WaitFor(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [&] { return count_ >= count; });
    }
    int paths() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    Clock::time_point last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    int count_ = 0, paths_ = 0;
    Clock::time_point last_;
};

enum class Kind { Mp4, Hevc, Gif };

struct Recording {
    Kind kind;
    int width, height;
    double fps;
    bool sound;
};

// A few frames that differ, bottom-up RGBA, made before the first
// measurement so that the host's own memory is in "before". Each is made in
// place: a frame-sized block the host freed would raise glibc's thresholds
// before the library is measured.
std::vector<std::vector<uint8_t>> Pictures(int width, int height) {
    std::vector<std::vector<uint8_t>> pictures;
    pictures.reserve(4);
    for (int p = 0; p < 4; ++p) pictures.emplace_back(size_t(width) * size_t(height) * 4);
    for (size_t p = 0; p < pictures.size(); ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* px = &pictures[p][(size_t(y) * size_t(width) + size_t(x)) * 4];
                px[0] = uint8_t(x + 8 * p);
                px[1] = uint8_t(y * 2);
                px[2] = uint8_t((x ^ y) + 40 * p);
                px[3] = 255;
            }
    return pictures;
}

RecorderHandle Create(const Recording& r, const std::string& path, Completions* done) {
    switch (r.kind) {
        case Kind::Mp4:
            return HXCreateMP4Recorder(r.width, r.height, float(r.fps), 0, 2, r.sound ? 48000 : 0, r.sound ? 2 : 0,
                                       path.c_str(), &Completions::Callback, done);
        case Kind::Hevc:
            return HXCreateHEVCRecorder(r.width, r.height, float(r.fps), 0, 2, r.sound ? 48000 : 0, r.sound ? 2 : 0,
                                        path.c_str(), &Completions::Callback, done);
        case Kind::Gif:
            return HXCreateGIFRecorder(r.width, r.height, float(1.0 / r.fps), path.c_str(), &Completions::Callback,
                                       done);
    }
    return nullptr;
}

// Records one recording for `seconds`, on the caller's thread, paced to
// the clock when `paced` (a host's frame loop), or as fast as commits
// return otherwise.
void Record(const Recording& r, const std::string& path, double seconds, bool paced,
            const std::vector<std::vector<uint8_t>>& pictures, Completions* done) {
    RecorderHandle recorder = Create(r, path, done);
    if (!recorder) {
        std::fprintf(stderr, "create failed: %s\n", path.c_str());
        std::exit(1);
    }
    const int frames = std::max(1, int(std::lround(seconds * r.fps)));
    const int samplesPerFrame = int(48000 / r.fps);
    std::vector<float> sound(size_t(samplesPerFrame) * 2);
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        const double at = i / r.fps;
        if (paced) std::this_thread::sleep_until(start + std::chrono::duration<double>(at));
        const auto ns = int64_t(std::llround(at * 1e9));
        HXCommitFrame(recorder, pictures[size_t(i) % pictures.size()].data(), ns);
        if (r.sound) {
            for (size_t s = 0; s < sound.size(); ++s)
                sound[s] = 0.2f * float(std::sin(2 * M_PI * 440 * (at + double(s / 2) / 48000)));
            HXCommitSamples(recorder, sound.data(), int(sound.size()), ns);
        }
    }
    HXFinishWriting(recorder);
}

std::string Extension(Kind kind) { return kind == Kind::Gif ? ".gif" : ".mp4"; }

// Where the resident memory lies, from /proc/self/smaps. glibc's arenas
// other than the main one live in heaps aligned to 64 MiB.
void PrintWhere(const char* when) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    double heap = 0, arenas = 0, images = 0, anon = 0;
    double* current = nullptr;
    while (std::getline(smaps, line)) {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) == 3) {
            std::istringstream fields(line);
            std::string range, p, offset, dev, inode, name;
            fields >> range >> p >> offset >> dev >> inode;
            std::getline(fields, name);
            name.erase(0, name.find_first_not_of(' '));
            if (name == "[heap]")
                current = &heap;
            else if (!name.empty() && name[0] != '[')
                current = &images;
            else if (name.empty() && from % (64UL << 20) == 0 && perms[0] == 'r')
                current = &arenas;
            else
                current = &anon;
            continue;
        }
        if (current && line.rfind("Rss:", 0) == 0) *current += std::strtod(line.c_str() + 4, nullptr) / 1024;
    }
    const struct mallinfo2 info = mallinfo2();
    std::printf("%s_main_arena_mb=%.1f\n%s_other_arenas_mb=%.1f\n", when, heap, when, arenas);
    std::printf("%s_images_mb=%.1f\n%s_other_anon_mb=%.1f\n", when, images, when, anon);
    std::printf("%s_in_use_mb=%.1f\n%s_free_mb=%.1f\n%s_mapped_blocks=%zu\n%s_mapped_mb=%.1f\n", when,
                double(info.uordblks) / kMB, when, double(info.fordblks) / kMB, when, info.hblks, when,
                double(info.hblkhd) / kMB);
}

// Arenas and the free top of each, from malloc_info: the top is the free
// memory an arena reports less what its bins hold.
void PrintArenas() {
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (!out) return;
    malloc_info(0, out);
    std::fclose(out);
    std::istringstream xml(std::string(text, length));
    std::free(text);
    std::string line;
    int arenas = 0;
    double binned = 0, rest = 0, system = 0, tops = 0, largestTop = 0;
    bool inHeap = false;
    while (std::getline(xml, line)) {
        size_t count = 0, size = 0;
        if (line.rfind("<heap nr=", 0) == 0) {
            inHeap = true;
            binned = rest = 0;
        } else if (inHeap && (line.rfind("  <size ", 0) == 0 || line.rfind("  <unsorted ", 0) == 0) &&
                   line.find("total=\"") != std::string::npos) {
            binned += std::strtod(line.c_str() + line.find("total=\"") + 7, nullptr);
        } else if (inHeap && std::sscanf(line.c_str(), "<total type=\"rest\" count=\"%zu\" size=\"%zu\"/>", &count,
                                         &size) == 2) {
            rest = double(size);
        } else if (inHeap && std::sscanf(line.c_str(), "<system type=\"current\" size=\"%zu\"/>", &size) == 1) {
            system += double(size);
        } else if (line == "</heap>") {
            inHeap = false;
            ++arenas;
            const double top = std::max(0.0, rest - binned);
            tops += top;
            largestTop = std::max(largestTop, top);
        }
    }
    std::printf("arenas=%d\narenas_system_mb=%.1f\narena_tops_mb=%.1f\nlargest_arena_top_mb=%.1f\n", arenas,
                system / kMB, tops / kMB, largestTop / kMB);
}

void PrintLibrary() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find("libhalvix");
        if (at != std::string::npos) {
            std::printf("library=%s\n", line.substr(line.find('/')).c_str());
            return;
        }
    }
}

void Report(double before, double peak, Completions& done, int recordings) {
    const auto last = done.last();
    std::this_thread::sleep_until(last + std::chrono::seconds(2));
    const double at2 = ResidentMB();
    std::printf("recordings=%d\nwith_path=%d\nrss_before_mb=%.1f\nrss_peak_mb=%.1f\nrss_2s_after_mb=%.1f\n", recordings,
                done.paths(), before, peak, at2);
    std::fflush(stdout);
    std::this_thread::sleep_until(last + std::chrono::seconds(10));
    std::printf("rss_10s_after_mb=%.1f\n", ResidentMB());
    PrintWhere("after");
    PrintArenas();
    malloc_trim(0);
    std::printf("rss_after_host_trim_mb=%.1f\n", ResidentMB());
    std::printf("growth_2s_mb=%+.1f\n", at2 - before);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "";
    const double number = argc > 2 ? std::atof(argv[2]) : 0;
    char folder[] = "/tmp/memory-after-load-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder;
    PrintLibrary();

    std::vector<Recording> load;
    double seconds = 10;
    bool paced = true, inARow = false;
    int rounds = 1;
    if (scenario == "crowd") {
        seconds = number > 0 ? number : 180;
        for (int i = 0; i < 10; ++i) load.push_back({Kind::Mp4, 1280, 720, 30, true});
        for (int i = 0; i < 8; ++i) load.push_back({Kind::Hevc, 640, 360, 30, false});
        for (int i = 0; i < 6; ++i) load.push_back({Kind::Gif, 320, 240, 10, false});
    } else if (scenario == "mp4s") {
        for (int i = 0; i < 16; ++i) load.push_back({Kind::Mp4, 1280, 720, 30, true});
    } else if (scenario == "hevc-row") {
        rounds = number > 0 ? int(number) : 600;
        inARow = true;
        paced = false;
        seconds = 10 / 30.0;
        load.push_back({Kind::Hevc, 320, 240, 30, true});
    } else if (scenario == "full-hd") {
        paced = false;
        seconds = 2;
        load.push_back({Kind::Mp4, 1920, 1080, 30, true});
        load.push_back({Kind::Hevc, 1920, 1080, 30, true});
    } else {
        std::fprintf(stderr, "usage: %s crowd [seconds] | mp4s | hevc-row [count] | full-hd\n", argv[0]);
        return 2;
    }

    std::vector<std::vector<std::vector<uint8_t>>> pictures;
    pictures.reserve(load.size());
    for (const Recording& r : load) pictures.push_back(Pictures(r.width, r.height));
    Completions done;
    PrintWhere("before");
    const double before = ResidentMB();
    double peak = before;
    {
        PeakWatch watch;
        if (inARow) {
            for (int i = 0; i < rounds; ++i) {
                Record(load[0], dir + "/row.mp4", seconds, paced, pictures[0], &done);
                done.WaitFor(i + 1);
                if (i == rounds / 2) std::printf("rss_halfway_mb=%.1f\n", ResidentMB());
            }
        } else {
            std::vector<std::thread> hosts;
            for (size_t i = 0; i < load.size(); ++i)
                hosts.emplace_back([&, i] {
                    Record(load[i], dir + "/r" + std::to_string(i) + Extension(load[i].kind), seconds, paced,
                           pictures[i], &done);
                });
            for (std::thread& host : hosts) host.join();
            done.WaitFor(int(load.size()));
        }
        peak = std::max(watch.peak(), peak);
    }
    Report(before, peak, done, inARow ? rounds : int(load.size()));
    std::string clean = "rm -rf '" + dir + "'";
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}
