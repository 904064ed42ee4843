#include "engine/model_catalogue.h"
#include "store/local_store.h"

namespace dovoz {

CatalogueSettings catalogue_settings(LocalStore&)
{
    // FIXME: Read the two download URLs and the guard project directory from
    // LocalStore::get_settings once the store keeps the settings.
    return {};
}

} // namespace dovoz
