#pragma once
// A fixture for functional tests: the harness over a fresh home, with
// XDG_DATA_HOME unset so its data folder is HOME/.local/share/com.vorsel.dovoz.
// start() again runs a new harness over the same home, as a restart would.

#include "support/harness_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace dovoz::testing {

class HarnessInFreshHome : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    void start()
    {
        harness.reset();
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH,
            { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt } } });
    }

    [[nodiscard]] std::filesystem::path data_dir() const
    {
        return home.path() / ".local" / "share" / "com.vorsel.dovoz";
    }

    TempDir home;
    std::unique_ptr<HarnessProcess> harness;
};

} // namespace dovoz::testing
