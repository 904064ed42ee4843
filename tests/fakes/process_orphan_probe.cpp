// Starts a program the way the engine manager does, from a thread that ends
// at once, prints the child's process id and "alive" when the child outlived
// that thread, then ends abruptly without stopping the child, as a crashing
// or closing application would. The child must die with it.

#include "platform/process.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: process-orphan-probe PROGRAM [ARGS...]\n");
        return 2;
    }
    std::unique_ptr<dovoz::ChildProcess> child;
    std::thread starter([&] {
        dovoz::ProcessOptions options;
        options.executable = argv[1];
        options.arguments.assign(argv + 2, argv + argc);
        options.environment = dovoz::current_environment();
        auto spawned = dovoz::ChildProcess::spawn(options);
        if (spawned.is_ok())
            child = spawned.release_value();
    });
    starter.join();
    if (!child) {
        std::fprintf(stderr, "spawn failed\n");
        return 1;
    }
    std::printf("%d\n", static_cast<int>(child->pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto status = child->try_wait();
    if (status.is_ok() && !status.value())
        std::printf("alive\n");
    std::fflush(stdout);
    ::_exit(0);
}
