// Where halvix-record's file goes and how it gets there. A new file whose
// name suits the format is written in place, so a killed run leaves what the
// library had written. Anything else that is a file (one that exists and may
// be replaced, or an MP4 under a name the library would not take for one)
// is written to a hidden temporary file beside it, which takes OUTPUT's
// place only once it is complete. Pipes and character devices are written
// as they are.
#pragma once

#include <string>

#include "record_options.h"

namespace halvix_record {

class OutputTarget {
public:
    OutputTarget() = default;
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    // Checks that output can be written in this format (its folder exists
    // and takes new files, it is not a folder, it exists only with
    // overwrite, a pipe or device taking an MP4 has an MP4 name) and claims
    // the name the library will write. Reads no input. On failure *error
    // holds one sentence and nothing was created.
    bool Prepare(const std::string& output, OutputFormat format, bool overwrite, std::string* error);

    // The path to hand to the library.
    const std::string& libraryPath() const { return libraryPath_; }

    // After the recording: a complete file takes OUTPUT's place; an
    // incomplete one is removed when it is a temporary file or holds no
    // frame, and otherwise left as it is. Returns false, with *error,
    // when a complete file could not be put in place; *note says what
    // happened to OUTPUT when that is not obvious.
    bool Settle(bool complete, bool anyFrame, std::string* error, std::string* note);

    // Removes what Prepare created; for a run that ends before recording.
    void Discard();

private:
    std::string output_;       // the name the user gave (or the file a link to it names)
    std::string libraryPath_;
    bool temporary_ = false;   // libraryPath_ is a temporary file beside output_
    bool replacing_ = false;   // output_ exists and is replaced on success
    bool createdNew_ = false;  // output_ was created by this run
};

}  // namespace halvix_record
