#pragma once
// Asks EGL which devices it can draw with and how many of them are GPUs
// (Mesa marks its software rasteriser as a device of its own). It opens no
// display and creates no GL context, so it takes a few milliseconds and may
// run on any thread, before the toolkit starts.

#include "platform/compositing.h"

namespace dovoz {

[[nodiscard]] GraphicsReport report_graphics();

} // namespace dovoz
