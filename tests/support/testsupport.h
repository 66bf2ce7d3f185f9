// Small helpers shared by the engine test suites: temporary folders, running the
// Debian tools that make and check fixtures, whole-file reads and writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct ToolResult {
    int exitCode = -1;
    std::string output;  // standard output (standard error goes to the test log)
};

// Runs a shell command line. The tools a test needs are installed by the
// dependency script; a missing tool is a failure, not a skip.
ToolResult RunTool(const std::string& commandLine);

// Quotes a path for the shell.
std::string Quote(const std::filesystem::path& p);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);

// Runs fn in a child process that sees a tmpfs of the given size mounted on
// folder, in a mount namespace of its own: the small disk goes with the child
// whatever happens to it, and nothing else sees it. Returns what fn returned,
// or a text beginning "child: " when the child could not run it (making the
// namespace and mounting need root) or ended without a word.
std::string OnSmallDisk(const std::filesystem::path& folder, int64_t bytes, const std::function<std::string()>& fn);

// Makes filler take (or give back) what it needs so that the file system
// holding it has `bytes` free (rounded down to whole blocks); false when it
// cannot.
bool LeaveFree(const std::filesystem::path& filler, int64_t bytes);

}  // namespace testsupport
