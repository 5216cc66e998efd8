// Scratch folders for tests, removed with everything in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hx::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);
// The lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command; returns its exit status and, when out is given, its
// standard output.
int RunCommand(const std::string& command, std::string* out = nullptr);

}  // namespace hx::test
