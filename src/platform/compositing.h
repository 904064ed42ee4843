#pragma once
// How the window's web view draws: composited on the GPU, or painted without
// compositing where the platform offers no GPU and WebKit would composite
// through a software rasteriser, which costs memory and start-up time and
// gains nothing. Decided once at start from what the platform's EGL reports
// (src/platform/gtk/graphics_report.h asks it). Any thread.

#include <optional>
#include <string_view>

namespace dovoz {

enum class Compositing {
    hardware,
    software,
};

// What EGL reported of the devices it can draw with.
struct GraphicsReport {
    // False when no EGL implementation could be loaded at all.
    bool egl_loaded { false };
    // The devices that are not software rasterisers; nullopt when EGL
    // cannot list its devices.
    std::optional<int> gpu_devices;
};

[[nodiscard]] Compositing choose_compositing(GraphicsReport const& report);

// "hardware" or "software": the value the page's root element carries.
[[nodiscard]] std::string_view compositing_name(Compositing compositing);

} // namespace dovoz
