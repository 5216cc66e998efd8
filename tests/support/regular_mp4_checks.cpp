/*
 * Checks a parsed file from the outside in: the top-level boxes, then the movie header, then each
 * track. Findings are collected rather than ending the check at the first, except where an
 * unreadable file or a missing movie leaves nothing further to examine. For a track, the declared
 * values are compared with its sample tables, and the samples expanded by TableSamples are then
 * located within the media data boxes.
 */
#include "regular_mp4_checks.h"

#include <algorithm>

#include "mp4_samples.h"

namespace hx::test {
namespace {

void CheckTrack(const Mp4File& f, const Track& t, std::vector<std::string>* problems) {
    const std::string name = "track " + std::to_string(t.id) + " (" + t.handler + "): ";
    auto problem = [&](const std::string& what) { problems->push_back(name + what); };
    if (t.timescale == 0) problem("mdhd timescale 0");
    if (t.mediaDuration == 0) problem("mdhd duration 0");
    if (t.trackDuration == 0) problem("tkhd duration 0");

    const SampleTables& tables = t.tables;
    std::vector<std::string> required = {"stsd", "stts", "stsc"};
    // TableSamples takes a track without stss to have sync samples throughout and reports nothing,
    // so its absence from a video track has to be caught here.
    if (t.isVideo()) required.push_back("stss");
    for (const std::string& type : required)
        if (!tables.has(type)) problem("no " + type);
    if (!tables.has("stsz")) problem("no stsz");
    if (!tables.has("stco") && !tables.has("co64")) problem("no stco or co64");
    if (tables.sizeCount == 0) problem("no samples in the tables");

    if (t.isVideo()) {
        // The two counts are added before the comparison: exactly one configuration box passes,
        // while none, two of a kind or one of each does not.
        const bool config = std::count(t.entryBoxes.begin(), t.entryBoxes.end(), "avcC") +
                                std::count(t.entryBoxes.begin(), t.entryBoxes.end(), "hvcC") ==
                            1;
        if (!config) problem("sample entry " + t.sampleEntry + " without its avcC or hvcC");
        if (std::find(t.entryBoxes.begin(), t.entryBoxes.end(), "colr") == t.entryBoxes.end())
            problem("sample entry without colr");
    }

    // Disagreements between the tables go straight into the same list. If the tables are refused
    // outright the result is empty, and the position checks below have nothing to visit.
    const std::vector<Sample> samples = TableSamples(t, problems);
    uint64_t total = 0;
    // Summed from stts itself, so the duration is checked even when no samples came back. 90
    // samples of 1000 units need a media duration of 90000.
    for (const TimeToSample& e : tables.stts) total += uint64_t{e.count} * e.delta;
    if (!tables.stts.empty() && total != t.mediaDuration)
        problem("mdhd duration " + std::to_string(t.mediaDuration) + " but the samples last " +
                std::to_string(total));

    // Every chunk starts inside the payload of a media data box, and all its
    // samples lie inside that same box.
    int outside = 0, straddling = 0;
    std::string first;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        // Only the first sample of a run with the same chunk number goes on, so the checks run
        // once per chunk. Samples that could not be placed share chunk number 0 and form one such
        // run.
        if (i > 0 && samples[i - 1].chunk == s.chunk) continue;
        const Box* mdat = f.mdatHolding(s.offset, 0);
        if (!mdat) {
            if (outside++ == 0) first = "chunk " + std::to_string(s.chunk) + " at " + std::to_string(s.offset);
            continue;
        }
        // A sample may end exactly at the end of the box. The break after the first one beyond it
        // makes straddling count chunks, not samples.
        for (size_t k = i; k < samples.size() && samples[k].chunk == s.chunk; ++k)
            if (samples[k].offset + samples[k].size > mdat->end()) {
                if (straddling++ == 0)
                    first = "sample " + std::to_string(k + 1) + " of chunk " + std::to_string(s.chunk);
                break;
            }
    }
    if (outside) problem(std::to_string(outside) + " chunks start outside any mdat payload (first: " + first + ")");
    if (straddling)
        problem(std::to_string(straddling) + " chunks run past the end of their mdat (first: " + first + ")");
}

}  // namespace

std::vector<std::string> RegularMp4Problems(const Mp4File& f) {
    std::vector<std::string> problems;
    if (!f.readable) return {"cannot be read"};
    if (!f.top.damage.empty()) problems.push_back("top level: " + f.top.damage);
    for (const Box& box : f.top.boxes)
        if (box.truncated) problems.push_back("top-level " + box.type + " cut off");
    if (f.moovCount != 1) problems.push_back(std::to_string(f.moovCount) + " moov boxes at the top level");
    for (const char* type : {"moof", "mfra"})
        if (const int n = f.count(type)) problems.push_back(std::to_string(n) + " " + type + " at the top level");
    // The remaining checks read the movie's fields, which mean nothing without a movie box.
    if (!f.hasMovie()) return problems;
    const Movie& movie = f.movie;
    if (movie.hasExtends) problems.push_back("moov holds mvex");
    if (movie.timescale == 0) problems.push_back("mvhd timescale 0");
    if (movie.duration == 0) problems.push_back("mvhd duration 0");
    // Whatever the reader could not parse counts against the file too.
    for (const std::string& p : movie.problems) problems.push_back(p);
    if (movie.tracks.empty()) problems.push_back("no track");
    for (const Track& t : movie.tracks) CheckTrack(f, t, &problems);
    return problems;
}

}  // namespace hx::test
