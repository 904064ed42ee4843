#include "store/local_store.h"

#include <system_error>

namespace dovoz {

Result<std::shared_ptr<LocalStore>> LocalStore::open(std::filesystem::path data_dir)
{
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error)
        return Error("Cannot create app data dir: " + error.message());
    return std::shared_ptr<LocalStore>(new LocalStore(std::move(data_dir)));
}

} // namespace dovoz
