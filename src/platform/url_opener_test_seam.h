#pragma once
// TEST SEAM, for tests and the test harness only. Replaces the desktop's URL
// opener with another program, process wide, which receives the URL as its
// one argument. The application never calls these functions, and no
// setting, command argument or environment variable of the application
// reaches them. Any thread.

#include <filesystem>

namespace dovoz::test_seam {

void set_url_opener_for_testing(std::filesystem::path program);
void reset_url_opener_for_testing();

} // namespace dovoz::test_seam
