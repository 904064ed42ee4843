#pragma once
// Hands a URL to the desktop's URL opener (xdg-open), which shows it in the
// user's browser. The URL is the opener's one argument, never shell text.
// The opener is the user's program, not ours: it starts detached and is
// neither waited for nor stopped. Our VORSEL_ variables stay out of its
// environment. Any thread.

#include "platform/result.h"

#include <string>

namespace dovoz {

// Starts the opener; the error is the system's description of why it could
// not start ("No such file or directory").
[[nodiscard]] Result<void> open_url_with_desktop(std::string const& url);

} // namespace dovoz
