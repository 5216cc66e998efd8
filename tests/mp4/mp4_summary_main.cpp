// Prints what an MP4 file holds, as our own box walker reads it: the
// top-level boxes, the movie header, and per track its timescale, durations,
// edit list, sample tables or fragments, sync samples against the key
// frames in the coded data, and the random access index. A developer's
// tool, not installed.
//
//   mp4_summary [--samples] FILE...
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mp4_file.h"
#include "mp4_samples.h"
#include "regular_mp4_checks.h"
#include "sync_point_checks.h"
#include "video_key_frames.h"

namespace {

using namespace hx::test;

// "a x3 | b | c x2" for runs of equal neighbours.
template <typename T, typename Show>
std::string Runs(const std::vector<T>& items, Show show, size_t limit = 12) {
    std::string out;
    size_t runs = 0;
    for (size_t i = 0; i < items.size();) {
        size_t j = i + 1;
        while (j < items.size() && show(items[j]) == show(items[i])) ++j;
        // Runs past the limit are counted but not written, so the closing note can give the total.
        // Durations 512, 512, 1024 read "512 x2 | 1024".
        if (++runs <= limit) {
            if (!out.empty()) out += " | ";
            out += show(items[i]);
            if (j - i > 1) out += " x" + std::to_string(j - i);
        }
        i = j;
    }
    if (runs > limit) out += " | ... (" + std::to_string(runs) + " runs)";
    return out.empty() ? "-" : out;
}

std::string Seconds(uint64_t units, uint32_t timescale) {
    // A damaged or absent header can leave a timescale of 0, which must not be divided by.
    // Otherwise 1500 units at 600 print as "2.500 s".
    if (timescale == 0) return "? s";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(units) / timescale);
    return text;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

// Serves samples from the tables and from fragments alike, so both types must offer the same sync,
// time and duration members. It sets what the container marks as sync against what the coded data
// shows.
template <typename S>
void PrintSampleFigures(const FileBytes& bytes, const Track& track, const std::vector<S>& samples) {
    int sync = 0, key = 0, syncNotKey = 0, keyNotSync = 0, unreadable = 0;
    for (const S& s : samples) {
        sync += s.sync;
        // Other tracks only get their sync samples counted; the key frame comparison is for video.
        if (!track.isVideo()) continue;
        const std::optional<bool> k = IsKeyFrame(bytes, track, s);
        // No value means the coded data gave no answer. Such a sample counts as unreadable and
        // stays out of both mismatch counts.
        if (!k) {
            ++unreadable;
            continue;
        }
        key += *k;
        syncNotKey += s.sync && !*k;
        keyNotSync += !s.sync && *k;
    }
    std::printf("    %zu samples, %d sync", samples.size(), sync);
    if (track.isVideo()) {
        std::printf("; %d key frames in the coded data; sync but not key: %d; key but not sync: %d", key, syncNotKey,
                    keyNotSync);
        if (unreadable) std::printf("; %d samples unreadable", unreadable);
    }
    std::printf("\n");
    if (samples.empty()) return;
    int64_t last = 0;
    // Samples are in decoding order, so the last one need not be shown last. With one-unit samples
    // shown at 0, 3, 1, 2 the final sample ends at 3, but the presentation ends at 4.
    for (const S& s : samples) last = std::max<int64_t>(last, s.presentationTime() + s.duration);
    std::printf("    decode times %s to %s, presentation ends %s\n",
                Seconds(static_cast<uint64_t>(samples.front().decodeTime), track.timescale).c_str(),
                Seconds(static_cast<uint64_t>(samples.back().decodeTime + samples.back().duration),
                        track.timescale).c_str(),
                Seconds(static_cast<uint64_t>(last), track.timescale).c_str());
    std::printf("    durations: %s\n", Runs(samples, [](const S& s) { return std::to_string(s.duration); }).c_str());
    std::printf("    composition offsets: %s\n",
                Runs(samples, [](const S& s) { return std::to_string(s.compositionOffset); }, 8).c_str());
}

// One row per sample in decoding order, numbered from 1 as MP4 itself numbers samples. A "?" under
// key means the coded data could not tell.
template <typename S>
void PrintSampleList(const FileBytes& bytes, const Track& track, const std::vector<S>& samples) {
    std::printf("    #     offset      size  dts         cts         dur     sync key nal\n");
    for (size_t i = 0; i < samples.size(); ++i) {
        const S& s = samples[i];
        std::string nal;
        for (int type : NalUnitTypes(bytes, track, s)) nal += (nal.empty() ? "" : ",") + std::to_string(type);
        const std::optional<bool> key = IsKeyFrame(bytes, track, s);
        std::printf("    %-5zu %-11llu %-5u %-11lld %-11lld %-7u %-4s %-3s %s\n", i + 1,
                    static_cast<unsigned long long>(s.offset), s.size, static_cast<long long>(s.decodeTime),
                    static_cast<long long>(s.presentationTime()), s.duration, s.sync ? "yes" : "-",
                    key ? (*key ? "yes" : "-") : "?", nal.c_str());
    }
}

// A track's samples can come from its sample tables, from movie fragments or from both, so each
// source is printed in its own block when it has something.
void PrintTrack(const Mp4File& f, const Track& t, bool listSamples) {
    std::printf("track %u %s %s", t.id, t.handler.c_str(), t.sampleEntry.c_str());
    if (t.isVideo()) std::printf(" %dx%d", t.width, t.height);
    if (t.isAudio()) std::printf(" %d ch %d Hz", t.channels, t.sampleRate);
    std::printf(" [%s]\n", Joined(t.entryBoxes).c_str());
    // The two durations use different clocks: mdhd counts in the track's timescale, tkhd in the
    // movie's. Dividing by the wrong one gives a wrong number of seconds.
    std::printf("  timescale %u; mdhd duration %llu (%s); tkhd duration %llu (%s)\n", t.timescale,
                static_cast<unsigned long long>(t.mediaDuration), Seconds(t.mediaDuration, t.timescale).c_str(),
                static_cast<unsigned long long>(t.trackDuration),
                Seconds(t.trackDuration, f.movie.timescale).c_str());
    // Edits mix clocks too: the segment duration is in movie units, the media time in track units.
    // The media time is signed, as -1 marks an empty edit.
    if (t.hasEditList) {
        std::printf("  edit list:");
        for (const EditEntry& e : t.edits)
            std::printf(" [segment %llu (%s), media time %lld, rate %g]",
                        static_cast<unsigned long long>(e.segmentDuration),
                        Seconds(e.segmentDuration, f.movie.timescale).c_str(), static_cast<long long>(e.mediaTime),
                        e.rate);
        std::printf("\n");
    } else {
        std::printf("  no edit list\n");
    }
    const SampleTables& tables = t.tables;
    // The stsz figure is the number of samples it declares; the other figures are table lengths.
    std::printf("  sample tables [%s]: stts %zu entries, ctts %zu, stss %zu, stsz %u samples, stsc %zu, chunks %zu\n",
                Joined(tables.boxes).c_str(), tables.stts.size(), tables.ctts.size(), tables.syncSamples.size(),
                tables.sizeCount, tables.stsc.size(), tables.chunkOffsets.size());
    if (!tables.stts.empty())
        std::printf("    stts: %s\n", Runs(tables.stts, [](const TimeToSample& e) {
                                          return std::to_string(e.count) + "x" + std::to_string(e.delta);
                                      }).c_str());
    std::vector<std::string> problems;
    // Problems are collected here but printed after the samples, and they appear even when no
    // sample could be built.
    const std::vector<Sample> samples = TableSamples(t, &problems);
    if (!samples.empty()) {
        PrintSampleFigures(f.bytes, t, samples);
        if (listSamples) PrintSampleList(f.bytes, t, samples);
    }
    for (const std::string& p : problems) std::printf("    problem: %s\n", p.c_str());
    auto fragmented = f.fragments.tracks.find(t.id);
    if (fragmented != f.fragments.tracks.end()) {
        // Keyed by fragment number to find how many distinct fragments hold this track's samples;
        // only the size of the map is printed.
        std::map<uint32_t, int> fragments;
        for (const FragmentSample& s : fragmented->second) ++fragments[s.fragment];
        std::printf("  in fragments: %zu track fragments\n", fragments.size());
        PrintSampleFigures(f.bytes, t, fragmented->second);
        if (listSamples) PrintSampleList(f.bytes, t, fragmented->second);
    }
    // Present only for tracks the movie header extends. These are the defaults a fragment falls
    // back on where it states no value of its own.
    if (const TrackExtends* e = f.movie.extendsFor(t.id))
        std::printf("  trex: duration %u, size %u, flags 0x%08x\n", e->duration, e->size, e->flags);
}

void PrintFile(const std::string& path, bool listSamples) {
    const Mp4File f = ReadMp4File(path);
    if (!f.readable) {
        // Returns instead of ending the program, so the remaining files on the command line are
        // still printed.
        std::printf("%s: cannot be read\n\n", path.c_str());
        return;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), f.bytes.size());
    std::vector<std::string> top;
    for (size_t i = 0; i < f.top.boxes.size();) {
        const Box& b = f.top.boxes[i];
        // A fragment and its data count as one, as they come in pairs.
        if (b.type == "moof") {
            // Steps over whole moof and mdat pairs from i. For moof, mdat, moof, mdat, mfra it
            // advances by 4, prints "(moof mdat) x2" and goes on at mfra. A moof with no mdat
            // right after it leaves j at i and is printed as a single box below.
            size_t j = i;
            while (j + 1 < f.top.boxes.size() && f.top.boxes[j].type == "moof" && f.top.boxes[j + 1].type == "mdat")
                j += 2;
            if (j > i) {
                top.push_back("(moof mdat) x" + std::to_string((j - i) / 2));
                i = j;
                continue;
            }
        }
        top.push_back(b.type + " " + std::to_string(b.size) + (b.truncated ? " (cut off)" : ""));
        ++i;
    }
    // The string the lambda returns lives until the end of the whole printf statement, so its
    // c_str() stays valid for the call.
    std::printf("top level: %s\n", [&] {
        std::string s;
        for (const std::string& t : top) s += (s.empty() ? "" : " | ") + t;
        return s;
    }().c_str());
    if (!f.top.damage.empty()) std::printf("  damage: %s\n", f.top.damage.c_str());
    // Everything below describes the movie or depends on its tracks, so there is nothing more to
    // print without one.
    if (!f.hasMovie()) {
        std::printf("no movie box\n\n");
        return;
    }
    std::printf("movie: %d moov; timescale %u, duration %llu (%s); %s\n", f.moovCount, f.movie.timescale,
                static_cast<unsigned long long>(f.movie.duration),
                Seconds(f.movie.duration, f.movie.timescale).c_str(),
                f.movie.hasExtends ? "mvex: fragmented" : "no mvex");
    for (const std::string& p : f.movie.problems) std::printf("  problem: %s\n", p.c_str());
    for (const Track& t : f.movie.tracks) PrintTrack(f, t, listSamples);
    if (f.fragments.count) std::printf("fragments: %d%s\n", f.fragments.count, f.fragments.lastCutOff ? ", the last cut off" : "");
    for (const std::string& p : f.fragments.problems) std::printf("  problem: %s\n", p.c_str());
    if (!f.randomAccess.empty()) {
        struct Entries {
            int all = 0, atKeyFrames = 0, namingNoSample = 0;
        };
        // Grouped by track, as index entries of several tracks may be mixed.
        std::map<uint32_t, Entries> byTrack;
        for (const RandomAccessPoint& p : f.randomAccess) {
            Entries& e = byTrack[p.trackId];
            ++e.all;
            const FragmentSample* s = SampleAt(f.fragments, p);
            const Track* t = f.movie.track(p.trackId);
            // An entry counts as naming no sample when either its sample or its track is missing.
            // Where the key frame test has no answer, a video sample is not counted as a key
            // frame, while one of another track is.
            if (!s || !t)
                ++e.namingNoSample;
            else if (IsKeyFrame(f.bytes, *t, *s).value_or(!t->isVideo()))
                ++e.atKeyFrames;
        }
        for (const auto& [id, e] : byTrack)
            std::printf("random access index, track %u: %d entries, %d at key frames, %d naming no sample of the track\n",
                        id, e.all, e.atKeyFrames, e.namingNoSample);
    }
    // An empty list is the verdict that the file is regular; otherwise each entry gives one reason
    // why not. The sync point check below works the same way.
    const std::vector<std::string> regular = RegularMp4Problems(f);
    if (regular.empty()) {
        std::printf("a regular MP4\n");
    } else {
        std::printf("not a regular MP4:\n");
        for (const std::string& p : regular) std::printf("  - %s\n", p.c_str());
    }
    const std::vector<std::string> sync = SyncPointProblems(f);
    std::printf("sync points: %s\n", sync.empty() ? "only key frames" : "");
    for (const std::string& p : sync) std::printf("  - %s\n", p.c_str());
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool listSamples = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        // Files are printed only after all arguments are read, so the option applies to every file
        // wherever it stands.
        if (std::strcmp(argv[i], "--samples") == 0)
            listSamples = true;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [--samples] FILE...\n", argv[0]);
            return 2;
        } else
            paths.push_back(argv[i]);
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: %s [--samples] FILE...\n", argv[0]);
        return 2;
    }
    for (const std::string& p : paths) PrintFile(p, listSamples);
    // Also reached when a file could not be read or has problems: those appear only in the output,
    // not in the exit status.
    return 0;
}
