#pragma once
// The Debian package that `cpack -G DEB` made from this build (the CTest
// fixture package/build), the tools the package tests read it with, and its
// files unpacked into a scratch root. DOVOZ_PACKAGE_DIR names the folder.

#include "platform/process.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dovoz::testing {

// The one package in the fixture's output folder.
inline std::filesystem::path built_package()
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (auto const& item : std::filesystem::directory_iterator(DOVOZ_PACKAGE_DIR, error))
        if (item.path().extension() == ".deb")
            found.push_back(item.path());
    if (found.size() != 1)
        throw std::runtime_error("expected one package in " + std::string(DOVOZ_PACKAGE_DIR) + ", found "
            + std::to_string(found.size()) + "; the CTest fixture package/build makes it");
    return found[0];
}

// Runs a tool with this process's environment and captures what it prints.
inline CapturedOutput run(std::string const& program, std::vector<std::string> arguments)
{
    ProcessOptions options;
    options.executable = program;
    options.arguments = std::move(arguments);
    options.environment = current_environment();
    auto ran = run_and_capture(options);
    if (ran.is_error())
        throw std::runtime_error(program + ": " + ran.error_text());
    return ran.release_value();
}

// The package's files unpacked into a scratch root.
inline std::filesystem::path unpack(TempDir const& dir)
{
    auto root = dir.path() / "root";
    auto unpacked = run("dpkg-deb", { "-x", built_package().string(), root.string() });
    if (!unpacked.status.success())
        throw std::runtime_error("dpkg-deb -x: " + unpacked.stderr_text);
    return root;
}

inline std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace dovoz::testing
