#pragma once
// The Debian package this build makes: its name, which also names the
// package's folder under lib and the installer the update channel offers.
// Any thread.

#include <string_view>

namespace dovoz {

inline constexpr std::string_view package_name = "vorsel-guard-desktop";

} // namespace dovoz
