// One line per measured figure, tab-separated and tagged "ROW", which
// bench/run gathers from both benchmarks into a single table.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace bench {

struct Row {
    std::string section;  // gif, mp4, host, memory, ...
    std::string caseName;
    std::string metric;
    std::string peer;
    std::string halvix;
    std::string ratio;    // halvix / peer, or a difference where a ratio means nothing
    std::string target;
    std::string verdict;  // "ok", "MISS" or "" when there is no target
};

inline std::string Fixed(double value, int decimals) {
    if (std::isnan(value)) return "n/a";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline std::string Ratio(double halvix, double peer) {
    if (!(peer > 0) || std::isnan(halvix)) return "n/a";
    return Fixed(halvix / peer, 2) + "x";
}

inline std::string Verdict(bool known, bool met) { return !known ? "n/a" : met ? "ok" : "MISS"; }

inline void PrintRow(const Row& row) {
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", row.section.c_str(), row.caseName.c_str(),
                row.metric.c_str(), row.peer.c_str(), row.halvix.c_str(), row.ratio.c_str(),
                row.target.c_str(), row.verdict.c_str());
    std::fflush(stdout);
}

}  // namespace bench
