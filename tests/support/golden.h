#pragma once
// Reads files of the source tree for tests: goldens and fixtures.

#include <string>

namespace dovoz::testing {

// The bytes of a file, by its path below tests/ ("app/golden/app_identity.json").
[[nodiscard]] std::string read_test_file(std::string const& path_below_tests);

// The same without its trailing line breaks, for one-line JSON goldens.
[[nodiscard]] std::string read_golden(std::string const& path_below_tests);

} // namespace dovoz::testing
