// Small helpers shared by the engine test suites: temporary folders, running the
// Debian tools that make and check fixtures, whole-file reads and writes.
#pragma once

#include <cstdint>
#include <filesystem>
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

}  // namespace testsupport
