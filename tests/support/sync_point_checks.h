// Whether a file's indexes call only key frames sync points: the sync
// sample table, the sync flags of fragment samples, and the random access
// index, each checked against the coded data (video_key_frames.h). A sync
// point at any other picture makes a player that seeks there decode from a
// picture whose references it never had.
#pragma once

#include <string>
#include <vector>

#include "mp4_file.h"

namespace hx::test {

struct SyncPointCount {
    int points = 0;          // samples the index calls sync points
    int notKey = 0;          // ... that are not key frames
    int keyFrames = 0;       // key frames among the samples
    int keyNotPoints = 0;    // ... that the index does not call sync points
    int unreadable = 0;      // samples whose coded data could not be read
    std::string firstNotKey; // where the first wrong one is
};

// For the video track: its sample tables, its fragments and its entries of
// the random access index. Empty counts for what the file does not have.
struct SyncPointCounts {
    SyncPointCount tables, fragments, randomAccess;
};
SyncPointCounts CountSyncPoints(const Mp4File& file);

// One line for each index that names a sync point that is not a key frame,
// or leaves out a key frame (the random access index need not list all).
std::vector<std::string> SyncPointProblems(const Mp4File& file);

}  // namespace hx::test
