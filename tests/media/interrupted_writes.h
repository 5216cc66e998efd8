// pwrite, replaced in a test binary so that the writes the calling thread
// makes can be cut short after a number of them, as a process that dies
// part-way would stop them: each state a sequence of writes passes through
// can then be checked. The writes past the number fail with ECANCELED.
// Other threads, and this one outside a stop, write as ever.
#pragma once

#include <cstddef>

namespace hx::media::test {

class WritesStoppingAfter {
public:
    explicit WritesStoppingAfter(size_t writes);
    ~WritesStoppingAfter();
    WritesStoppingAfter(const WritesStoppingAfter&) = delete;
    WritesStoppingAfter& operator=(const WritesStoppingAfter&) = delete;
};

}  // namespace hx::media::test
