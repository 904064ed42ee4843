#pragma once
// How the window's web view draws: composited on the GPU, or painted without
// compositing where the platform offers no GPU and WebKit would composite
// through a software rasteriser, which costs memory and start-up time and
// gains nothing. Decided once at start from what the platform's EGL reports
// (src/platform/gtk/graphics_report.h asks it). Any thread.

#include <optional>
#include <span>
#include <string_view>
#include <utility>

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

// The switches that GTK and WebKit read from the environment when they start,
// for this choice. Painting in software, neither sets up GL at all: GTK would
// open a GLX screen on Mesa's rasteriser when it opens the display, and WebKit
// three EGL displays for the DMA-BUF renderer before its web process starts,
// which holds back the first screen and is never drawn with. Composited on a
// GPU, nothing is changed.
using EnvironmentSwitch = std::pair<std::string_view, std::string_view>;
[[nodiscard]] std::span<EnvironmentSwitch const> toolkit_environment(Compositing compositing);

// "hardware" or "software": the value the page's root element carries.
[[nodiscard]] std::string_view compositing_name(Compositing compositing);

} // namespace dovoz
