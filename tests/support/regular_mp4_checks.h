// What makes a finished MP4 a regular, unfragmented one that any player
// reads from its movie box alone: one movie box without fragment defaults,
// no fragments or fragment index left at the top level, real durations, and
// complete sample tables whose chunks lie inside the file's media data.
#pragma once

#include <string>
#include <vector>

#include "mp4_file.h"

namespace hx::test {

// One line for each way the file falls short; empty for a regular MP4.
std::vector<std::string> RegularMp4Problems(const Mp4File& file);

}  // namespace hx::test
