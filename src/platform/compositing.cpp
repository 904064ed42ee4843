#include "platform/compositing.h"

namespace dovoz {

Compositing choose_compositing(GraphicsReport const& report)
{
    // Without EGL, WebKit has no GL of any kind to composite with.
    if (!report.egl_loaded)
        return Compositing::software;
    // An EGL that cannot say leaves WebKit to its own default.
    if (!report.gpu_devices)
        return Compositing::hardware;
    return *report.gpu_devices > 0 ? Compositing::hardware : Compositing::software;
}

std::string_view compositing_name(Compositing compositing)
{
    return compositing == Compositing::software ? "software" : "hardware";
}

} // namespace dovoz
