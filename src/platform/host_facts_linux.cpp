/*
 * Reads the machine's facts on Linux: proc files under the given root for processor and memory,
 * and the tools uname and df for the system version and free space. Each reader fetches a text and
 * gives up with nullopt or 0 if that fails; the parsing of proc and df text is left to the shared
 * functions.
 */
#include "platform/host_facts.h"

#include <fstream>
#include <sstream>

namespace dovoz {

namespace {

#if defined(__x86_64__)
// Chosen when compiled, so it names the build's target and not the processor found at run time.
constexpr std::string_view architecture = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view architecture = "aarch64";
#elif defined(__i386__)
constexpr std::string_view architecture = "x86";
#elif defined(__arm__)
constexpr std::string_view architecture = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view architecture = "riscv64";
#elif defined(__powerpc64__)
constexpr std::string_view architecture = "powerpc64";
#elif defined(__s390x__)
constexpr std::string_view architecture = "s390x";
#else
constexpr std::string_view architecture = "unknown";
#endif

std::optional<std::string> read_text_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Reads to the end of the stream without asking for a size, because proc files report a size
    // of 0.
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

// The tool's standard output, whatever its exit status; nullopt when it cannot start.
std::optional<std::string> tool_output(HostFactSources const& sources, char const* tool,
    std::vector<std::string> arguments)
{
    ProcessOptions options;
    options.executable = tool;
    options.arguments = std::move(arguments);
    options.environment = sources.tool_environment;
    auto captured = run_and_capture(std::move(options));
    if (captured.is_error())
        return std::nullopt;
    return std::move(captured.value().stdout_text);
}

std::string trimmed(std::string const& text)
{
    // Text of nothing but blanks yields an empty string, which read_os_version turns into nullopt.
    auto start = text.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(start, end - start + 1);
}

} // namespace

std::string_view build_os() { return "linux"; }

std::string_view build_arch() { return architecture; }

std::optional<std::string> read_os_version(HostFactSources const& sources)
{
    auto output = tool_output(sources, "uname", { "-sr" });
    if (!output)
        return std::nullopt;
    auto text = trimmed(*output);
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> read_cpu_brand(HostFactSources const& sources)
{
    // The right side must stay relative: joining an absolute path would discard root.
    auto text = read_text_file(sources.root / "proc/cpuinfo");
    if (!text)
        return std::nullopt;
    return cpuinfo_brand(*text);
}

std::uint64_t read_total_ram_bytes(HostFactSources const& sources)
{
    auto text = read_text_file(sources.root / "proc/meminfo");
    if (!text)
        return 0;
    return mem_total_bytes(*text);
}

std::uint64_t read_available_disk_bytes(HostFactSources const& sources, std::filesystem::path const& dir)
{
    // -P keeps each file system on one line and -k counts in units of 1024 bytes;
    // df_available_bytes relies on both.
    auto output = tool_output(sources, "df", { "-Pk", dir.string() });
    if (!output)
        return 0;
    return df_available_bytes(*output);
}

} // namespace dovoz
