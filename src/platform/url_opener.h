#pragma once
// Hands a URL or a file to the desktop's opener (xdg-open), which shows it
// in the user's browser or the program the desktop chooses for the file. The
// target is the opener's one argument, never shell text. The opener is the
// user's program, not ours: it starts detached and is neither waited for nor
// stopped. Our VORSEL_ and DOVOZ_ variables stay out of its environment. Any
// thread.

#include "platform/result.h"

#include <filesystem>
#include <string>

namespace dovoz {

// Starts the opener; the error is the system's description of why it could
// not start ("No such file or directory").
[[nodiscard]] Result<void> open_url_with_desktop(std::string const& url);

// The same with a given opener program in place of the desktop's; the
// installer hand-off names its own, which a test harness may replace.
[[nodiscard]] Result<void> open_with_program(std::filesystem::path const& program, std::string const& target);

} // namespace dovoz
