#pragma once
// What kind of machine this build runs on, for the few features that exist
// only on one kind. Any thread.

namespace dovoz {

#if defined(__APPLE__) && defined(__aarch64__)
inline constexpr bool host_is_apple_silicon = true;
#else
inline constexpr bool host_is_apple_silicon = false;
#endif

} // namespace dovoz
