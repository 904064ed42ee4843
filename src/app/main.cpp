#include "app/shell/run.h"

#include <cstdio>
#include <cstdlib>

int main()
{
    int status = dovoz::run();
    // Leave without running destructors: command tasks may still be running
    // on the runtime's threads, and they are abandoned with the process.
    std::fflush(nullptr);
    std::_Exit(status);
}
