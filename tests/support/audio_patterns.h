// The ways a host may commit sound into a recording that has an audio
// track: steadily, never, for the first second only, in bursts of one second
// every three, or only from three seconds in. What it commits is a tone that
// starts sharply at known times (after silence or a gap), so that the
// decoded sound shows whether the file kept its timing. Header only: the
// child hosts use it without the test libraries.
#pragma once

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace hx::test {

enum class AudioPattern { Regular, None, FirstSecond, Bursts, Late };

inline const char* AudioPatternName(AudioPattern p) {
    switch (p) {
        case AudioPattern::Regular: return "regular";
        case AudioPattern::None: return "none";
        case AudioPattern::FirstSecond: return "first-second";
        case AudioPattern::Bursts: return "bursts";
        case AudioPattern::Late: return "late";
    }
    return "?";
}

// For test names and messages.
inline void PrintTo(AudioPattern p, std::ostream* os) { *os << AudioPatternName(p); }

inline bool ParseAudioPattern(const std::string& name, AudioPattern* pattern) {
    for (AudioPattern p : {AudioPattern::Regular, AudioPattern::None, AudioPattern::FirstSecond,
                           AudioPattern::Bursts, AudioPattern::Late})
        if (name == AudioPatternName(p)) {
            *pattern = p;
            return true;
        }
    return false;
}

// Whether the host commits the sound of the moment seconds after its first
// frame.
inline bool CommitsSound(AudioPattern p, double seconds) {
    switch (p) {
        case AudioPattern::Regular: return true;
        case AudioPattern::None: return false;
        case AudioPattern::FirstSecond: return seconds < 1.0;
        case AudioPattern::Bursts: return std::fmod(seconds, 3.0) < 1.0;
        case AudioPattern::Late: return seconds >= 3.0;
    }
    return false;
}

// When the tone last (re)started at or before a moment, or -1 while silent:
// at the start of each stretch of committed sound, and for steady sound two
// seconds in, after silence.
inline double ToneStartBefore(AudioPattern p, double seconds) {
    switch (p) {
        case AudioPattern::Regular: return seconds >= 2.0 ? 2.0 : -1;
        case AudioPattern::None: return -1;
        case AudioPattern::FirstSecond: return 0;
        case AudioPattern::Bursts: return std::floor(seconds / 3.0) * 3.0;
        case AudioPattern::Late: return seconds >= 3.0 ? 3.0 : -1;
    }
    return -1;
}

// The tone starts the sound can be checked at, up to a time: those after
// the first 0.1 s, which the AAC encoder's start-up output covers.
inline std::vector<double> ToneOnsets(AudioPattern p, double until) {
    std::vector<double> onsets;
    for (double t = 0.1; t < until; t += 0.1) {  // every start falls on a whole second
        const double start = ToneStartBefore(p, t);
        if (start >= 0.1 && (onsets.empty() || onsets.back() != start)) onsets.push_back(start);
    }
    return onsets;
}

constexpr double kToneHz = 880.0;
constexpr float kToneLevel = 0.5f;

// The committed value at a moment; cosine, so it starts at full level.
inline float PatternSound(AudioPattern p, double seconds) {
    const double start = ToneStartBefore(p, seconds);
    if (start < 0) return 0.0f;
    return kToneLevel * static_cast<float>(std::cos(2 * 3.14159265358979323846 * kToneHz * (seconds - start)));
}

}  // namespace hx::test
