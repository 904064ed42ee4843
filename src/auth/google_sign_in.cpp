#include "auth/google_sign_in.h"

#include "auth/google_hosted_page.h"
#include "auth/google_pkce.h"
#include "platform/crypto.h"
#include "platform/url_opener.h"

#include <algorithm>

namespace dovoz {

Result<void> open_in_system_browser(std::string const& url)
{
    if (!url.starts_with("https://") && !url.starts_with("http://localhost:"))
        return Error("Refusing non-HTTPS external OAuth URL");
    TRY_PREFIXED("Failed opening system browser: ", open_url_with_desktop(url));
    return {};
}

Result<AuthSession> firebase_google_oauth_loopback(IdentityContext const& context, BrowserOpener const& open_browser)
{
    auto const& config = context.config;
    if (!config.is_google_oauth_configured())
        return Error("Google Sign-In requires Firebase Project ID, Web API Key, and Auth Domain.");
    // A client id without its secret cannot redeem a code: the hosted page
    // signs in instead.
    if (!config.google_client_id.empty() && !config.google_client_secret.empty()) {
        // The code flow hands Google's ID token to the account API: never a
        // real Google token to a local emulator, which did not issue it.
        if (context.endpoints.emulator_host && context.endpoints.google_token == IdentityEndpoints {}.google_token)
            return Error(std::string(pkce_with_emulator_message));
        return firebase_google_desktop_pkce(context, open_browser);
    }
    return firebase_hosted_google_loopback(context, open_browser);
}

std::string random_uuid_hex()
{
    auto text = uuid_v4();
    std::erase(text, '-');
    return text;
}

} // namespace dovoz
