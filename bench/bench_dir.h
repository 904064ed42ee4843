#pragma once
// A temporary folder for one benchmark run, removed at exit after every static is gone.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace dovoz::bench {

inline std::filesystem::path const& bench_dir()
{
    static std::filesystem::path const* const dir = [] {
        auto pattern = (std::filesystem::temp_directory_path() / "dovoz-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*dir, ignored);
        });
        return new std::filesystem::path(pattern);
    }();
    return *dir;
}

} // namespace dovoz::bench
