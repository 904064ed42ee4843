#pragma once
// The default window icon of this build, generated at build time by
// embed_icon from the rendered 32 x 32 icon and linked into the executable
// only. Any thread.

#include "app/app_context.h"

namespace dovoz {

[[nodiscard]] WindowIcon embedded_window_icon();

} // namespace dovoz
