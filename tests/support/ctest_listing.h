#pragma once
// CTest's own listing of a build's tests (--show-only=json-v1). It is read
// through a folder of its own that takes the build in: CTest rewrites the log
// in the Testing folder of the tree it is given, which in the build is the log
// of the run the caller is part of (tests/skipped_tests.py reads it).

#include "platform/json.h"
#include "platform/process.h"
#include "platform/result.h"
#include "support/temp_dir.h"

#include <fstream>
#include <string>

namespace dovoz::testing {

inline Result<Json> ctest_listing(std::string const& ctest, std::string const& build_dir)
{
    TempDir dir;
    std::ofstream(dir.path() / "CTestTestfile.cmake") << "subdirs([==[" << build_dir << "]==])\n";
    ProcessOptions options;
    options.executable = ctest;
    options.arguments = { "--test-dir", dir.path().string(), "--show-only=json-v1" };
    options.environment = current_environment();
    auto ran = TRY(run_and_capture(options));
    if (!ran.status.success())
        return Error("CTest could not show the registration: " + ran.stderr_text);
    auto listing = TRY(parse_json_strict(ran.stdout_text));
    return listing.value("tests", Json::array());
}

} // namespace dovoz::testing
