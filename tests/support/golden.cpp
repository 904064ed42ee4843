/*
 * Finds files by the source directory compiled into the tests, so the working directory of a run
 * does not matter.
 */
#include "support/golden.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dovoz::testing {

std::string read_test_file(std::string const& path_below_tests)
{
    auto path = std::string(DOVOZ_SOURCE_DIR) + "/tests/" + path_below_tests;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string read_golden(std::string const& path_below_tests)
{
    auto text = read_test_file(path_below_tests);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::optional<std::filesystem::path> peer_suite_path(std::string const& below_peers)
{
    // A clone lies beside shared/; a worktree may lie a level or more below it.
    std::error_code error;
    auto root = std::filesystem::path(DOVOZ_SOURCE_DIR);
    // Nearest folder first: for /a/b/project it tries /a/b/shared/peers, then /a/shared/peers,
    // then /shared/peers.
    for (auto dir = root.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        auto path = dir / "shared" / "peers" / below_peers;
        if (std::filesystem::exists(path, error))
            return path;
        // The root is its own parent, so without this check the loop would never end.
        if (dir == dir.root_path())
            break;
    }
    return std::nullopt;
}

} // namespace dovoz::testing
