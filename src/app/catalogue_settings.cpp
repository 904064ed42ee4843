#include "app/catalogue_settings.h"

#include "store/local_store.h"

namespace dovoz {

CatalogueSettings catalogue_settings(LocalStore& store)
{
    auto settings = store.get_settings();
    return { settings.agent_1_7b_download_url, settings.dovoz_4b_download_url, configured_dovoz_project_dir() };
}

} // namespace dovoz
