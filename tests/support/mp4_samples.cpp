/*
 * Expands a track's run-length tables into one Sample per entry counted by stsz. That count fixes
 * the length of the result, and later passes fill in times, composition offsets, sync flags and
 * file positions by index. The chunk pass needs the sizes already set, since it adds them up to
 * find where a sample starts. When the stts, ctts or chunk tables cover a different number of
 * samples, problems gains a line and uncovered samples keep their defaults.
 */
#include "mp4_samples.h"

namespace hx::test {

std::vector<Sample> TableSamples(const Track& track, std::vector<std::string>* problems) {
    const SampleTables& t = track.tables;
    const std::string name = "track " + std::to_string(track.id) + ": ";
    const uint32_t count = t.sizeCount;
    // The list may be empty when there is a constant size. Otherwise it is indexed by sample
    // below, so a length other than the count ends the expansion here.
    if (t.constantSize == 0 && t.sizes.size() != count) {
        problems->push_back(name + "stsz lists " + std::to_string(t.sizes.size()) + " sizes for " +
                            std::to_string(count) + " samples");
        return {};
    }
    // A damaged count must not make the reader allocate for it.
    constexpr uint32_t kMostSamples = 50'000'000;
    if (count > kMostSamples) {
        problems->push_back(name + "stsz claims " + std::to_string(count) + " samples");
        return {};
    }
    std::vector<Sample> samples(count);
    for (uint32_t i = 0; i < count; ++i) samples[i].size = t.constantSize ? t.constantSize : t.sizes[i];

    // Entries (2, 1000) and (1, 500) give decode times 0, 1000, 2000 and durations 1000, 1000,
    // 500. timed is 64-bit and grows by whole counts, even past the last sample, so that an excess
    // shows in the comparison below.
    uint64_t timed = 0;
    int64_t time = 0;
    for (const TimeToSample& e : t.stts) {
        for (uint64_t k = 0; k < e.count && timed + k < count; ++k) {
            samples[timed + k].decodeTime = time + static_cast<int64_t>(k * e.delta);
            samples[timed + k].duration = e.delta;
        }
        timed += e.count;
        time += static_cast<int64_t>(uint64_t{e.count} * e.delta);
    }
    if (timed != count)
        problems->push_back(name + "stts covers " + std::to_string(timed) + " of " + std::to_string(count) +
                            " samples");

    if (t.has("ctts")) {
        uint64_t offsetCount = 0;
        for (const CompositionOffset& e : t.ctts) {
            for (uint64_t k = 0; k < e.count && offsetCount + k < count; ++k)
                samples[offsetCount + k].compositionOffset = e.offset;
            offsetCount += e.count;
        }
        if (offsetCount != count)
            problems->push_back(name + "ctts covers " + std::to_string(offsetCount) + " of " +
                                std::to_string(count) + " samples");
    }

    // Without a sync sample table every sample is one.
    for (Sample& s : samples) s.sync = !t.has("stss");
    for (uint32_t number : t.syncSamples) {
        if (number >= 1 && number <= count)
            samples[number - 1].sync = true;
        else
            problems->push_back(name + "stss names sample " + std::to_string(number) + " of " +
                                std::to_string(count));
    }

    // Chunks: each stsc entry runs up to the next one's first chunk, the
    // last one to the last chunk.
    uint64_t placed = 0, capacity = 0;
    const uint32_t chunks = static_cast<uint32_t>(t.chunkOffsets.size());
    for (size_t e = 0; e < t.stsc.size(); ++e) {
        const SampleToChunk& entry = t.stsc[e];
        // With four chunks, entries of 3 samples from chunk 1 and 2 samples from chunk 3 cover
        // chunks 1-2 and 3-4, ten samples in all. A next first chunk of 0 wraps to a huge value,
        // which the range check rejects.
        const uint32_t last = e + 1 < t.stsc.size() ? t.stsc[e + 1].firstChunk - 1 : chunks;
        // A first chunk equal to last + 1 is an empty run and passes.
        if (entry.firstChunk < 1 || entry.firstChunk > last + 1 || last > chunks) {
            problems->push_back(name + "stsc entry " + std::to_string(e + 1) + " names chunks outside 1.." +
                                std::to_string(chunks));
            break;
        }
        for (uint32_t chunk = entry.firstChunk; chunk <= last; ++chunk) {
            capacity += entry.samplesPerChunk;
            // Chunks left over once the samples are placed still add to capacity, so the final
            // comparison can report the excess.
            if (placed >= count) continue;
            uint64_t offset = t.chunkOffsets[chunk - 1];
            for (uint32_t k = 0; k < entry.samplesPerChunk && placed < count; ++k, ++placed) {
                samples[placed].offset = offset;
                samples[placed].chunk = chunk;
                offset += samples[placed].size;
            }
        }
    }
    if (capacity != count)
        problems->push_back(name + "chunks hold " + std::to_string(capacity) + " samples, stsz " +
                            std::to_string(count));
    return samples;
}

}  // namespace hx::test
