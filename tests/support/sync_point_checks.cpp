/*
 * Measures three indexes of one video track against its coded pictures. CountSyncPoints gathers
 * the samples of the tables, of the fragments and of the random access entries, and passes each
 * list to one counting template, which asks IsKeyFrame what the bytes hold. SyncPointProblems
 * turns the three counts into text, at most one line an index. Samples that could not be read are
 * tallied but leave no line, so a test that cares about them has to look at the counts.
 */
#include "sync_point_checks.h"

#include <cstdio>

#include "mp4_samples.h"
#include "video_key_frames.h"

namespace hx::test {
namespace {

std::string Where(const Sample& s, size_t index, uint32_t timescale) {
    char text[96];
    std::snprintf(text, sizeof text, "sample %zu at %.3f s", index + 1,
                  timescale ? static_cast<double>(s.decodeTime) / timescale : 0.0);
    return text;
}

template <typename S>
SyncPointCount Count(const Mp4File& f, const Track& track, const std::vector<S>& samples) {
    SyncPointCount c;
    for (size_t i = 0; i < samples.size(); ++i) {
        const S& s = samples[i];
        const std::optional<bool> key = IsKeyFrame(f.bytes, track, s);
        // An unreadable sample adds to no other count, so points can be lower than the number of
        // sync flags.
        if (!key) {
            ++c.unreadable;
            continue;
        }
        c.points += s.sync;
        c.keyFrames += *key;
        c.keyNotPoints += *key && !s.sync;
        // The post-increment is reached just for a wrong sync point, so the text keeps the first
        // one while notKey counts them all.
        if (s.sync && !*key && c.notKey++ == 0) c.firstNotKey = Where(s, i, track.timescale);
    }
    return c;
}

// Either half may be missing; the index name is put before whichever half comes first, and "; "
// joins the second.
std::string Describe(const std::string& index, const SyncPointCount& c, bool allKeysExpected) {
    std::string out;
    if (c.notKey)
        out = index + ": " + std::to_string(c.notKey) + " of " + std::to_string(c.points) +
              " sync points are not key frames (first: " + c.firstNotKey + ")";
    if (allKeysExpected && c.keyNotPoints)
        out += (out.empty() ? index + ": " : "; ") + std::to_string(c.keyNotPoints) + " of " +
               std::to_string(c.keyFrames) + " key frames are not sync points";
    return out;
}

}  // namespace

SyncPointCounts CountSyncPoints(const Mp4File& f) {
    SyncPointCounts counts;
    const Track* video = f.movie.video();
    if (!video) return counts;
    std::vector<std::string> ignored;
    counts.tables = Count(f, *video, TableSamples(*video, &ignored));
    auto fragmented = f.fragments.tracks.find(video->id);
    if (fragmented != f.fragments.tracks.end()) {
        std::vector<FragmentSample> present;
        // Samples whose data lies outside the file are dropped here, so they do not count as
        // unreadable.
        for (const FragmentSample& s : fragmented->second)
            if (s.inFile) present.push_back(s);
        counts.fragments = Count(f, *video, present);
    }
    std::vector<FragmentSample> indexed;
    for (const RandomAccessPoint& p : f.randomAccess) {
        if (p.trackId != video->id) continue;
        const FragmentSample* s = SampleAt(f.fragments, p);
        if (!s) {
            // A dangling entry counts both as a point and as a wrong one, which is enough to get
            // the index reported.
            ++counts.randomAccess.points;
            if (counts.randomAccess.notKey++ == 0)
                counts.randomAccess.firstNotKey = "an entry naming no sample, time " + std::to_string(p.time);
            continue;
        }
        FragmentSample point = *s;
        // The mark is set on a copy: being listed is what makes this a sync point here, whatever
        // the fragment's own flag says.
        point.sync = true;
        indexed.push_back(point);
    }
    const SyncPointCount listed = Count(f, *video, indexed);
    counts.randomAccess.points += listed.points;
    // Has to come before the sum below, while notKey still tells whether a dangling entry has
    // already supplied the text.
    if (counts.randomAccess.notKey == 0) counts.randomAccess.firstNotKey = listed.firstNotKey;
    counts.randomAccess.notKey += listed.notKey;
    counts.randomAccess.keyFrames = listed.keyFrames;
    counts.randomAccess.unreadable = listed.unreadable;
    return counts;
}

std::vector<std::string> SyncPointProblems(const Mp4File& f) {
    const SyncPointCounts counts = CountSyncPoints(f);
    std::vector<std::string> problems;
    for (const std::string& p : {Describe("sync sample table", counts.tables, true),
                                 Describe("fragment sample flags", counts.fragments, true),
                                 Describe("random access index", counts.randomAccess, false)})
        if (!p.empty()) problems.push_back(p);
    return problems;
}

}  // namespace hx::test
