/*
 * Counts the GPUs that EGL lists, stopping early with a partly filled report when a library,
 * extension or function is absent. The device list comes from two calls, one for the count and one
 * for the entries.
 */
#include "platform/gtk/graphics_report.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <vector>

namespace dovoz {

namespace {

// Matches whole words in a space-separated list, since one extension's name can begin another's:
// "EGL_EXT_device_query" is also found at the start of "EGL_EXT_device_query_name", where the next
// character is '_', so the search goes on.
bool has_extension(char const* list, char const* name)
{
    if (!list)
        return false;
    auto length = std::strlen(name);
    for (char const* at = std::strstr(list, name); at; at = std::strstr(at + length, name)) {
        bool starts = at == list || at[-1] == ' ';
        bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends)
            return true;
    }
    return false;
}

} // namespace

GraphicsReport report_graphics()
{
    GraphicsReport report;
    // The client extensions; null when no EGL vendor library could be loaded.
    char const* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client)
        return report;
    report.egl_loaded = true;
    if (!has_extension(client, "EGL_EXT_device_enumeration") || !has_extension(client, "EGL_EXT_device_query"))
        return report;
    auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto query_device = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    EGLint count = 0;
    if (!query_devices || !query_device || !query_devices(0, nullptr, &count) || count < 0)
        return report;
    std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
    // count now becomes the number written, which bounds the loop below.
    if (count > 0 && !query_devices(count, devices.data(), &count))
        return report;
    int gpus = 0;
    for (EGLint i = 0; i < count; ++i)
        if (!has_extension(query_device(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS), "EGL_MESA_device_software"))
            ++gpus;
    report.gpu_devices = gpus;
    return report;
}

} // namespace dovoz
