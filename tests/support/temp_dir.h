#pragma once
// A fresh directory under the system's temporary folder, removed at the end,
// and whole-file reads and writes for the files tests put there.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace dovoz::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    [[nodiscard]] std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The whole file, bytes unchanged; empty when it cannot be read.
[[nodiscard]] std::string read_text(std::filesystem::path const& path);

// Replaces path with text, creating its folders; executable makes it 0755.
void write_file(std::filesystem::path const& path, std::string const& text, bool executable = false);

// The names of the entries directly in dir, sorted.
[[nodiscard]] std::vector<std::string> names_in(std::filesystem::path const& dir);

// Every entry directly in dir, by name, with its bytes.
[[nodiscard]] std::map<std::string, std::string> files_in(std::filesystem::path const& dir);

} // namespace dovoz::testing
