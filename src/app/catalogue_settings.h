#pragma once
// The catalogue's part of the stored settings, for the commands that list or
// download the local models. Any thread.

#include "models/model_catalogue.h"

namespace dovoz {

class LocalStore;

// Read once from the store; the project directory from the environment.
[[nodiscard]] CatalogueSettings catalogue_settings(LocalStore& store);

} // namespace dovoz
