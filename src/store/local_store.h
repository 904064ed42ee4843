#pragma once
// The local store: the data directory and the three collections mirrored to
// settings.json, activity_logs.json and conversations.json. Each collection
// has its own lock; any thread.

#include "platform/result.h"

#include <filesystem>
#include <memory>

namespace dovoz {

class LocalStore {
public:
    // Creates the data directory (with its parents) and loads the files.
    static Result<std::shared_ptr<LocalStore>> open(std::filesystem::path data_dir);

    [[nodiscard]] std::filesystem::path const& data_dir() const { return m_data_dir; }

private:
    explicit LocalStore(std::filesystem::path data_dir) : m_data_dir(std::move(data_dir)) { }

    std::filesystem::path m_data_dir;
};

} // namespace dovoz
