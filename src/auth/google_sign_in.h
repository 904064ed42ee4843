#pragma once
// Google sign-in. The browser does the interactive part and hands the result
// back to a loopback listener that lives only while the sign-in waits. Two
// variants, chosen by the effective configuration: the desktop
// authorization-code flow with PKCE when a Google client id and secret are
// configured (google_pkce.h), else the hosted sign-in page
// (google_hosted_page.h). This unit holds the choice and what both share.
// Blocking for up to the browser wait; run on a command task.

#include "auth/auth_session.h"
#include "auth/identity_service.h"
#include "platform/result.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace dovoz {

// Shows a URL to the user in their browser.
using BrowserOpener = std::function<Result<void>(std::string const& url)>;

// Hands url to the desktop's URL opener, which is not waited for. Only URLs
// that begin with "https://" or "http://localhost:" are opened (compared as
// written, case included); anything else is refused and nothing starts.
[[nodiscard]] Result<void> open_in_system_browser(std::string const& url);

// Signs in with Google through the browser and stores the new session.
// context.config is the effective configuration.
[[nodiscard]] Result<AuthSession> firebase_google_oauth_loopback(
    IdentityContext const& context, BrowserOpener const& open_browser);

// What both variants share.

inline constexpr std::string_view pkce_with_emulator_message
    = "Google sign-in with a Google client secret does not go to the local test emulator, which would receive a "
      "real Google token; without the client secret the sign-in page signs in at the emulator.";
inline constexpr std::string_view browser_wait_timeout_message
    = "Timed out waiting for Google sign-in in browser (180s).";
inline constexpr std::string_view listener_bind_error_prefix = "Failed binding loopback OAuth callback listener: ";
inline constexpr std::string_view port_lookup_error_prefix = "OAuth port lookup error: ";
// How long one browser connection may take to deliver its request.
inline constexpr std::chrono::seconds browser_connection_timeout { 5 };

// A fresh random version-4 UUID as 32 lowercase hexadecimal digits.
[[nodiscard]] std::string random_uuid_hex();

} // namespace dovoz
