#pragma once
// The download manager: running model downloads and the last progress sent per
// model id. Built empty. Any thread; each map has its own lock.

#include "platform/json.h"
#include "platform/poisonable.h"

#include <map>
#include <memory>
#include <string>

namespace dovoz {

class DownloadManager {
public:
    DownloadManager() = default;

private:
    struct ActiveDownload;
    Poisonable<std::map<std::string, std::shared_ptr<ActiveDownload>>> m_active;
    Poisonable<std::map<std::string, OrderedJson>> m_last_progress;
};

} // namespace dovoz
