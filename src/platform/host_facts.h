#pragma once
// Facts about this machine for the readiness report, read from the operating
// system's own sources: the kernel's name and release (`uname -sr`), the
// processor's brand string and the installed memory (proc/cpuinfo and
// proc/meminfo), and the space free to the user on a folder's file system
// (`df -Pk`). Every reader answers "unknown" (nullopt or 0) rather than
// failing. Tools run as child processes with standard input closed and are
// waited for, one at a time; any thread.

#include "platform/process.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

struct HostFactSources {
    // proc/meminfo and proc/cpuinfo are read under this folder.
    std::filesystem::path root { "/" };
    // The environment the tools run with; its PATH decides which uname and df run.
    Environment tool_environment { current_environment() };
};

// The operating system and processor architecture this build is for, lower
// case: "linux", "x86_64".
[[nodiscard]] std::string_view build_os();
[[nodiscard]] std::string_view build_arch();

// The trimmed output of `uname -sr`; nullopt when it cannot run or prints nothing.
[[nodiscard]] std::optional<std::string> read_os_version(HostFactSources const& sources);
// The first "model name" of proc/cpuinfo; nullopt when there is none.
[[nodiscard]] std::optional<std::string> read_cpu_brand(HostFactSources const& sources);
// MemTotal of proc/meminfo in bytes; 0 when unknown.
[[nodiscard]] std::uint64_t read_total_ram_bytes(HostFactSources const& sources);
// Bytes available to the user on the file system holding dir; 0 when unknown.
[[nodiscard]] std::uint64_t read_available_disk_bytes(HostFactSources const& sources, std::filesystem::path const& dir);

// The parsing the readers share, for tests.

// A decimal number with an optional leading "+"; nothing else, and no overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);
// The first "MemTotal:" line whose first field parses, times 1024; else 0.
[[nodiscard]] std::uint64_t mem_total_bytes(std::string_view meminfo);
// The fourth field of the second line of POSIX df output, times 1024; else 0.
[[nodiscard]] std::uint64_t df_available_bytes(std::string_view df_output);
// The trimmed value of the first non-empty "model name" line.
[[nodiscard]] std::optional<std::string> cpuinfo_brand(std::string_view cpuinfo);

} // namespace dovoz
