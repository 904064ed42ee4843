// The window probe: the application's window with the first-screen report
// attached, for the window tests and the window benchmark. It is built only
// with the tests; the application that users run carries none of this.

#include "app/shell/run.h"
#include "window_report.h"

#include <cstdio>
#include <cstdlib>

int main()
{
    char const* dir = std::getenv("DOVOZ_TEST_WINDOW_REPORT_DIR");
    if (!dir || !*dir) {
        std::fprintf(stderr, "DOVOZ_TEST_WINDOW_REPORT_DIR must name the folder for the report\n");
        return 2;
    }
    dovoz::ShellOptions options;
    options.observer = dovoz::make_window_report(dir);
    int status = dovoz::run(std::move(options));
    // As the application leaves: tasks still running are abandoned with the process.
    std::fflush(nullptr);
    std::_Exit(status);
}
