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
    auto path = std::filesystem::path(DOVOZ_SOURCE_DIR).parent_path() / "shared" / "peers" / below_peers;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return std::nullopt;
    return path;
}

} // namespace dovoz::testing
