// A command line's comma- or colon-separated list, its empty parts dropped.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace bench {

inline std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, by))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace bench
