// fake-mirror: the fake model-file mirror as a program of its own, for tests
// that cannot link it (the browser tests). Arguments, all optional, in this
// order: file size in bytes, seed, piece size in bytes, pause before each
// piece in milliseconds. Prints one line {"url":URL,"sha256":HEX,"size":N}
// on stdout, then serves until standard input ends.

#include "fakes/fake_mirror.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

std::uint64_t argument(int argc, char** argv, int index, std::uint64_t fallback)
{
    if (index >= argc)
        return fallback;
    return std::strtoull(argv[index], nullptr, 10);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace dovoz::testing;
    FakeMirror mirror(argument(argc, argv, 1, 4 * 1024 * 1024), argument(argc, argv, 2, 1));
    mirror.set_behaviour({ .piece_bytes = static_cast<std::size_t>(argument(argc, argv, 3, 64 * 1024)),
        .piece_delay = std::chrono::milliseconds(argument(argc, argv, 4, 0)) });

    nlohmann::json hello = { { "url", mirror.url() }, { "sha256", mirror.sha256() }, { "size", mirror.size() } };
    std::cout << hello.dump() << std::endl;

    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    return 0;
}
