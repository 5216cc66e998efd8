/*
 * Decides which path the library writes, and moves the result to the user's path afterwards.
 * Prepare picks the route: a stream or descriptor written directly, a new file created in place,
 * an unnamed file beside the target, or a hidden named one where that cannot be made. The flags
 * temporary_, replacing_ and createdNew_ record the choice, and Settle and Discard read them to
 * decide what to move, keep or unlink. Prepare comes first, ShowToLibrary and HideFromLibrary go
 * around the library's use of the name, and Settle or Discard ends the run.
 */
#include "output_target.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace halvix_record {

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// "out.mp4" gives ".", "/out.mp4" gives "/" and "a/b.mp4" gives "a", so the result can be handed
// to stat and access as it is.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names by which a process writes a descriptor it holds: what they lead to
// was opened by the shell, not a file to be kept or replaced.
bool NamesDescriptor(const std::string& path) {
    if (path == "/dev/stdout" || path == "/dev/stderr") return true;
    for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string prefix = folder;
        // Digits must make up the whole rest: /dev/fd/3 matches, /dev/fd/ and /dev/fd/3x do not.
        if (path.compare(0, prefix.size(), prefix) == 0 && path.size() > prefix.size() &&
            path.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
            return true;
    }
    return false;
}

// Creates path, failing if it exists; with mode (before the umask).
int CreateExclusive(const std::string& path, mode_t mode) {
    // O_EXCL makes the test for an existing file and the creation one step, so a file that
    // appeared after the stat in Prepare comes back as EEXIST and keeps its contents.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

// Settle and Discard both clear temporary_, so this acts when neither has run. A file created in
// place under OUTPUT's own name is not touched.
OutputTarget::~OutputTarget() {
    // A run that threw before settling leaves no temporary file behind.
    if (temporary_ && !unnamed_.created()) ::unlink(libraryPath_.c_str());
}

bool OutputTarget::Prepare(const std::string& output, OutputFormat format, bool overwrite, std::string* error) {
    output_ = output;
    const bool mp4 = format != OutputFormat::kGIF;
    // Standard output takes a GIF only (the options see to that).
    if (output == "-") {
        libraryPath_ = "/dev/stdout";
        return true;
    }
    struct stat st {};
    mode_t mode = 0666;
    // stat follows links, so a link is judged by what it leads to.
    if (::stat(output.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *error = "cannot write " + Quote(output) + ": it is a folder";
            return false;
        }
        const bool descriptor = NamesDescriptor(output);
        // Descriptor names are tested besides the file type because /dev/stdout redirected to a
        // regular file would otherwise count as a file to replace.
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || descriptor) {
            if (mp4 && !HasMp4Extension(output)) {
                *error = "cannot write an MP4 to " + std::string(descriptor ? "the descriptor " : "the pipe or device ") +
                         Quote(output) +
                         ": its name must end in .mp4, .m4v or .mov, which is how the library chooses the container";
                return false;
            }
            libraryPath_ = output;
            return true;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = "cannot write " + Quote(output) + ": not a regular file, pipe or character device";
            return false;
        }
        if (!overwrite) {
            *error = Quote(output) + " already exists; give -y to replace it";
            return false;
        }
        // A link keeps pointing where it did: the file it names is replaced.
        struct stat link {};
        if (::lstat(output.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // Renaming onto a link would replace the link itself, so output_ becomes the resolved
            // path.
            char* real = ::realpath(output.c_str(), nullptr);
            if (real) {
                output_ = real;
                std::free(real);
            }
        }
        replacing_ = true;
        // Keeps the permission, set-id and sticky bits and drops the file type.
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        *error = "cannot write " + Quote(output) + ": " + std::strerror(errno);
        return false;
    }

    // Taken from output_, not output: for a link this is the folder of the file it names, where
    // the temporary file has to be for the rename.
    const std::string folder = FolderOf(output_);
    struct stat folderStat {};
    if (::stat(folder.c_str(), &folderStat) != 0) {
        *error = "cannot write " + Quote(output) + ": folder " + Quote(folder) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(folderStat.st_mode)) {
        *error = "cannot write " + Quote(output) + ": " + Quote(folder) + " is not a folder";
        return false;
    }
    // Creating and renaming entries needs write and search permission on the folder, even when the
    // existing file itself is writable.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        *error = "cannot write into folder " + Quote(folder) + ": " + std::strerror(errno);
        return false;
    }

    // A new clip.mp4 or a new GIF of any name is written in place. A new clip.bin holding an MP4,
    // or a file being replaced, goes on to a temporary name.
    if (!replacing_ && (!mp4 || HasMp4Extension(output_))) {
        if (const int err = CreateExclusive(output_, 0666)) {
            *error = err == EEXIST ? Quote(output) + " already exists; give -y to replace it"
                                   : "cannot create " + Quote(output) + ": " + std::strerror(err);
            return false;
        }
        createdNew_ = true;
        libraryPath_ = output_;
        return true;
    }

    // Hidden, beside the target (so that renaming it is atomic), and named
    // with the extension that chooses the format.
    const std::string base = (folder == "." && output_.find('/') == std::string::npos ? "" : folder + "/") + "." +
                             BaseName(output_) + ".halvix-" + std::to_string(::getpid()) + (mp4 ? ".mp4" : ".gif");
    // For a new clip.bin in the current folder and process 42, base is .clip.bin.halvix-42.mp4,
    // and mode_ stays -1.
    if (replacing_) mode_ = static_cast<int>(mode);
    if (unnamed_.Create(folder, base)) {
        temporary_ = true;
        libraryPath_ = base;
        return true;
    }
    if (const int err = CreateExclusive(base, mode)) {
        *error = "cannot create a temporary file beside " + Quote(output) + ": " + std::strerror(err);
        return false;
    }
    // The umask must not take permissions the replaced file had.
    if (replacing_) ::chmod(base.c_str(), mode);
    // Set only after the creation succeeded, so the destructor cannot unlink a file of that name
    // that this run did not make.
    temporary_ = true;
    libraryPath_ = base;
    return true;
}

void OutputTarget::ShowToLibrary() {
    int err = 0;
    // A link that cannot be made leaves the library a name to report missing.
    if (unnamed_.created()) unnamed_.Show(&err);
}

void OutputTarget::HideFromLibrary() { unnamed_.Hide(); }

// Settle closes the unnamed file whatever this returns, so a failure tries to leave the recording
// linked under some name first.
bool OutputTarget::PlaceUnnamed(std::string* error) {
    const std::string hidden = libraryPath_;
    int err = 0;
    if (replacing_) {
        // No call links a file over another: it gets the hidden name for the
        // moment of the rename.
        err = unnamed_.LinkAs(hidden, mode_);
        if (err == 0 && ::rename(hidden.c_str(), output_.c_str()) == 0) {
            holdsRecording_ = true;
            return true;
        }
        // The link was made and only the rename failed, so the recording can be reached under the
        // hidden name.
        if (err == 0) {
            err = errno;
            *error = "could not put the recording in place of " + Quote(output_) + ": " + std::strerror(err) +
                     "; it is kept in " + Quote(hidden);
            return false;
        }
    } else {
        // Never over a file that appeared meanwhile.
        err = unnamed_.LinkAs(output_, -1);
        if (err == 0) {
            holdsRecording_ = true;
            return true;
        }
        // OUTPUT's name could not be linked; the hidden name keeps the data from vanishing with
        // the last descriptor.
        if (unnamed_.LinkAs(hidden, -1) == 0) {
            *error = "could not put the recording in place of " + Quote(output_) + ": " + std::strerror(err) +
                     "; it is kept in " + Quote(hidden);
            return false;
        }
    }
    *error = "could not put the recording in place of " + Quote(output_) + ": " + std::strerror(err);
    return false;
}

bool OutputTarget::Settle(bool complete, bool successful, bool anyFrame, std::string* error, std::string* note) {
    if (temporary_) {
        // Cleared before anything can fail, so the destructor does not unlink a file that the
        // message below says is kept.
        temporary_ = false;
        // A complete recording is still dropped if it would replace a file and the run did not
        // succeed. With nothing to replace, it is placed even when successful is false.
        if (!complete || (replacing_ && !successful)) {
            if (unnamed_.created())
                unnamed_.Close();
            else
                ::unlink(libraryPath_.c_str());
            if (replacing_) *note = Quote(output_) + " is unchanged";
            return true;
        }
        if (unnamed_.created()) {
            const bool placed = PlaceUnnamed(error);
            unnamed_.Close();
            return placed;
        }
        int err = 0;
        if (replacing_) {
            // The assignment is meant: it records the success and returns true at once.
            if (::rename(libraryPath_.c_str(), output_.c_str()) == 0) return holdsRecording_ = true;
            err = errno;
        } else {
            // Never over a file that appeared meanwhile.
            if (::link(libraryPath_.c_str(), output_.c_str()) == 0) {
                ::unlink(libraryPath_.c_str());
                return holdsRecording_ = true;
            }
            err = errno;
            // File systems without hard links: a plain rename, after one
            // more look.
            if (err != EEXIST) {
                if (::access(output_.c_str(), F_OK) == 0) {
                    err = EEXIST;
                } else if (::rename(libraryPath_.c_str(), output_.c_str()) == 0) {
                    return holdsRecording_ = true;
                } else {
                    err = errno;
                }
            }
        }
        *error = "could not put the recording in place of " + Quote(output_) + ": " + std::strerror(err) +
                 "; it is kept in " + Quote(libraryPath_);
        return false;
    }
    // Here the library wrote to the final path itself, so nothing has to be moved and completeness
    // alone decides.
    holdsRecording_ = complete;
    if (createdNew_ && !complete) {
        if (!anyFrame) {
            ::unlink(output_.c_str());
        } else {
            // A file with no bytes in it is removed even though frames were taken.
            struct stat st {};
            if (::stat(output_.c_str(), &st) == 0 && st.st_size > 0)
                *note = "what was recorded before the failure is left in " + Quote(output_);
            else
                ::unlink(output_.c_str());
        }
    }
    return true;
}

int64_t OutputTarget::size() const {
    struct stat st {};
    // For "-" this looks at /dev/stdout, so output redirected into a regular file still has a
    // size, while a pipe gives -1.
    const std::string& path = output_ == "-" ? libraryPath_ : output_;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

void OutputTarget::Discard() {
    if (unnamed_.created())
        unnamed_.Close();
    else if (temporary_ || createdNew_)
        ::unlink(libraryPath_.c_str());
    // With both flags down, the destructor does not unlink a path that may by then belong to
    // another file.
    temporary_ = false;
    createdNew_ = false;
}

}  // namespace halvix_record
