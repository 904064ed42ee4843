#pragma once
// libcurl, loaded when the first HTTP request is made rather than when the
// process starts. Debian's libcurl brings a dozen libraries of its own (GnuTLS
// for RTMP, LDAP, SASL, SSH, GSSAPI), and loading them before main, or on the
// window's main thread while the page's processes start, would hold back the
// window's first screen. Any thread.

#include "platform/result.h"

#include <curl/curl.h>

namespace dovoz {

// The functions of libcurl this program calls, with curl's own signatures.
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    char const* (*easy_strerror)(CURLcode code);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* easy);
    void (*easy_reset)(CURL* easy);
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM* multi);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_perform)(CURLM* multi, int* running);
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd extra[], unsigned extra_count, int timeout_ms, int* ready);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
    char const* (*multi_strerror)(CURLMcode code);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
    CURLSHcode (*share_cleanup)(CURLSH* share);
    curl_slist* (*slist_append)(curl_slist* list, char const* text);
    void (*slist_free_all)(curl_slist* list);
};

// Loads libcurl and initialises it, once; later calls answer the same. The
// error names what could not be loaded.
[[nodiscard]] Result<CurlLibrary const*> load_curl_library();

// The loaded library; only after load_curl_library succeeded, which every
// HttpClient checks before its first transfer.
[[nodiscard]] CurlLibrary const& curl_library();

} // namespace dovoz
