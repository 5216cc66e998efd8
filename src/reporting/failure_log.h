// Reports on standard error of why recordings fail, for hosts that ask with
// HALVIX_LOG=error (failures, and arguments the library had to replace) or
// HALVIX_LOG=info (also each recording's start and end). Silent otherwise.
// Failures also go to the file a host may hand the library whatever the level
// (report_descriptor.h).
//
// One line per failed recording: the first failure reported for a path is
// printed, later ones for the same path are not until that recording has
// ended, so a layer that knows the system's reason (an errno, an encoder's
// message) and the layer above it that sees only a result code never both
// print, and a failure repeated on every frame prints once.
#pragma once

#include <cstdint>

namespace hx::log {

enum class Level { kOff = 0, kError = 1, kInfo = 2 };

// HALVIX_LOG as read from the environment at the first call ("error" or
// "info", in any case; anything else is off).
Level ConfiguredLevel() noexcept;
inline bool Enabled(Level level) noexcept { return ConfiguredLevel() >= level; }

// True when failure lines go anywhere: standard error at HALVIX_LOG=error,
// or the host's report file. What a failure's line needs is worked out only
// then.
bool FailuresReported() noexcept;

// "halvix: 'PATH': WHAT: REASON", or without ": REASON" when reason is null;
// printed only for the first failure of the recording at path. Each part is
// shown escaped (escaped_text.h), so a report is always one line.
void Failure(const char* path, const char* what, const char* reason) noexcept;
void Failure(const wchar_t* path, const char* what, const char* reason) noexcept;
// The reason is a result code, by name where it is a common one.
void FailedResult(const char* path, const char* what, int32_t result) noexcept;
void FailedResult(const wchar_t* path, const char* what, int32_t result) noexcept;

// A line at the given level that does not fail the recording (an argument
// replaced, a recording started): never held back.
void Note(Level level, const char* path, const char* what) noexcept;
void Note(Level level, const wchar_t* path, const char* what) noexcept;

// The recording at path has ended (its callback is due): the next failure
// for that path is another recording's and is printed again.
void Ended(const wchar_t* path) noexcept;

}  // namespace hx::log
