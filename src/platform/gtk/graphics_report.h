#pragma once
// Asks EGL which devices it can draw with and how many of them are GPUs
// (Mesa marks its software rasteriser as a device of its own). It opens no
// display and creates no GL context, so it may run on any thread, beside the
// toolkit's start on the main thread.

#include "platform/compositing.h"

namespace dovoz {

[[nodiscard]] GraphicsReport report_graphics();

} // namespace dovoz
