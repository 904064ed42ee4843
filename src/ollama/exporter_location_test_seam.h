#pragma once
// TEST SEAM, for tests and the test harness only. Replaces the development
// scripts folder in which the guard import looks for its exporter, process
// wide. The application never calls these functions, and no setting or
// command argument reaches them. Any thread.

#include <filesystem>

namespace dovoz::test_seam {

void set_exporter_scripts_dir_for_testing(std::filesystem::path directory);
void clear_exporter_scripts_dir_for_testing();

} // namespace dovoz::test_seam
