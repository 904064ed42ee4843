#pragma once
// TEST SEAM, for tests and the test harness only. Replaces the installer
// check (dpkg-deb --info) and the desktop opener (xdg-open) with programs
// that get the installer's path as their one argument, process wide. The
// application never calls these functions, and no setting, command argument
// or environment variable of the application reaches them. Any thread.

#include <filesystem>

namespace dovoz::test_seam {

void set_installer_check_for_testing(std::filesystem::path program);
void set_installer_opener_for_testing(std::filesystem::path program);
void clear_installer_tools_for_testing();

} // namespace dovoz::test_seam
