#pragma once
// The front end's build output of this build, generated at build time by
// embed_assets and linked into the executable only. Any thread.

#include "app/embedded_assets.h"

namespace dovoz {

[[nodiscard]] AssetSet const& embedded_asset_set();

} // namespace dovoz
