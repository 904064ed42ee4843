/*
 * TempDir gives each test a directory of its own, and the free functions fill and inspect it.
 * files_in() builds on names_in() and read_text().
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace dovoz::testing {

TempDir::TempDir()
{
    // mkdtemp overwrites the six X characters in place, so pattern holds the real name afterwards.
    auto pattern = (std::filesystem::temp_directory_path() / "dovoz-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Removal needs write access to the directory, which a test may have taken away. The
    // error_code forms keep the destructor from throwing.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void write_file(std::filesystem::path const& path, std::string const& text, bool executable)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the permissions change.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (executable)
        std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                | std::filesystem::perms::others_exec);
}

std::vector<std::string> names_in(std::filesystem::path const& dir)
{
    std::vector<std::string> names;
    // The iteration order is unspecified, hence the sort below; a missing dir throws.
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> files_in(std::filesystem::path const& dir)
{
    std::map<std::string, std::string> files;
    for (auto const& name : names_in(dir))
        files[name] = read_text(dir / name);
    return files;
}

} // namespace dovoz::testing
