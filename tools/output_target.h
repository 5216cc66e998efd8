// Where halvix-record's file goes and how it gets there. A new file whose
// name suits the format is written in place, so a killed run leaves what the
// library had written. Anything else that is a file (one that exists and may
// be replaced, or an MP4 under a name the library would not take for one)
// is written to a file beside it that has no name (unnamed_file.h) and takes
// OUTPUT's place only once it is complete; where the file system cannot do
// that, to a hidden temporary file. Pipes, character devices, standard
// output ("-") and names of open descriptors (/dev/stdout, /dev/fd/N) are
// written as they are.
#pragma once

#include <cstdint>
#include <string>

#include "record_options.h"
#include "unnamed_file.h"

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

    // Around the library's opening of the file (at the recorder's creation)
    // and its finish: the name of an unnamed file exists only in between.
    void ShowToLibrary();
    void HideFromLibrary();

    // After the recording: a complete file takes OUTPUT's place, but an
    // existing OUTPUT gives way only when successful is set (the run exits
    // 0, or a signal stopped it); an incomplete one is removed when it is a
    // temporary file or holds no frame, and otherwise left as it is.
    // Returns false, with *error, when a complete file could not be put in
    // place; *note says what happened to OUTPUT when that is not obvious.
    bool Settle(bool complete, bool successful, bool anyFrame, std::string* error, std::string* note);
    // Whether OUTPUT now holds the recording, complete.
    bool holdsRecording() const { return holdsRecording_; }
    // OUTPUT's size in bytes; -1 when it is not a regular file.
    int64_t size() const;

    // Removes what Prepare created; for a run that ends before recording.
    void Discard();

private:
    // Links a complete unnamed file in as OUTPUT.
    bool PlaceUnnamed(std::string* error);

    std::string output_;       // the name the user gave (or the file a link to it names)
    std::string libraryPath_;
    bool temporary_ = false;   // libraryPath_ is a temporary file beside output_
    bool replacing_ = false;   // output_ exists and is replaced on success
    bool createdNew_ = false;  // output_ was created by this run
    bool holdsRecording_ = false;
    int mode_ = -1;            // the replaced file's permissions
    UnnamedFile unnamed_;      // the temporary file, where it has no name
};

}  // namespace halvix_record
