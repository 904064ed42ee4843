/*
 * Binds libcurl at run time into one function table shared by the whole process. load_curl_library
 * runs load once, keeps its outcome and hands out the table; curl_library returns the same table
 * unchecked, so it relies on that earlier success. load opens the library, looks up the functions
 * and only then initialises curl.
 */
#include "platform/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

namespace dovoz {

namespace {

// The soname of Debian's libcurl4 (the OpenSSL flavour the headers come from).
constexpr char const* library_name = "libcurl.so.4";

// Filled only by load, inside g_load_once, and read without a lock afterwards.
CurlLibrary g_library {};
std::optional<Error> g_load_error; // Written once, under g_load_once.
std::once_flag g_load_once;

// The cast takes its type from the table's field, so the compiler cannot notice a field whose
// signature differs from the library's.
template<typename Function> bool find(void* handle, char const* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

std::optional<Error> load()
{
    // Never closed: the library lives as long as the process.
    void* handle = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null and clears its message when read, so it is called once and the
        // result kept.
        char const* reason = ::dlerror();
        return Error(std::string("failed to load libcurl: ") + (reason ? reason : library_name));
    }
    auto& l = g_library;
    // Holds the first name not found; later need calls then skip their lookup.
    char const* missing = nullptr;
    auto need = [&](char const* name, auto& function) {
        if (!missing && !find(handle, name, function))
            missing = name;
    };
    need("curl_global_init", l.global_init);
    need("curl_easy_strerror", l.easy_strerror);
    need("curl_easy_init", l.easy_init);
    need("curl_easy_cleanup", l.easy_cleanup);
    need("curl_easy_reset", l.easy_reset);
    need("curl_easy_setopt", l.easy_setopt);
    need("curl_multi_init", l.multi_init);
    need("curl_multi_cleanup", l.multi_cleanup);
    need("curl_multi_add_handle", l.multi_add_handle);
    need("curl_multi_remove_handle", l.multi_remove_handle);
    need("curl_multi_perform", l.multi_perform);
    need("curl_multi_poll", l.multi_poll);
    need("curl_multi_info_read", l.multi_info_read);
    need("curl_multi_strerror", l.multi_strerror);
    need("curl_share_init", l.share_init);
    need("curl_share_setopt", l.share_setopt);
    need("curl_share_cleanup", l.share_cleanup);
    need("curl_slist_append", l.slist_append);
    need("curl_slist_free_all", l.slist_free_all);
    if (missing)
        return Error(std::string("failed to load libcurl: ") + library_name + " has no " + missing);
    // Must follow the check for missing names, since both calls here go through pointers from the
    // table.
    if (auto code = l.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return Error(std::string("failed to initialise libcurl: ") + l.easy_strerror(code));
    return std::nullopt;
}

} // namespace

Result<CurlLibrary const*> load_curl_library()
{
    // Concurrent first callers wait here until load ends. A failure is kept as well, so later
    // calls return the same error without trying again.
    std::call_once(g_load_once, [] { g_load_error = load(); });
    if (g_load_error)
        return *g_load_error;
    return &g_library;
}

CurlLibrary const& curl_library() { return g_library; }

} // namespace dovoz
