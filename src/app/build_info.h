#pragma once
// Constants of this build shared by the shell, the update channel and the
// application context.

#include <string_view>

namespace dovoz::build {

inline constexpr std::string_view app_identifier = "com.vorsel.dovoz";
inline constexpr std::string_view app_version = "0.2.0-preview.1";
inline constexpr std::string_view user_agent = "VorselDovozDesktop/0.2.0-dev-preview";

} // namespace dovoz::build
