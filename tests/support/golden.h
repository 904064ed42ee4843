#pragma once
// Reads files of the source tree for tests: goldens and fixtures.

#include <filesystem>
#include <optional>
#include <string>

namespace dovoz::testing {

// The bytes of a file, by its path below tests/ ("app/golden/app_identity.json").
[[nodiscard]] std::string read_test_file(std::string const& path_below_tests);

// The same without its trailing line breaks, for one-line JSON goldens.
[[nodiscard]] std::string read_golden(std::string const& path_below_tests);

// A public conformance suite read in place from shared/peers/ beside the
// project root or beside a folder above it ("json/test_parsing"), or nullopt
// when it is not there.
[[nodiscard]] std::optional<std::filesystem::path> peer_suite_path(std::string const& below_peers);

} // namespace dovoz::testing
