#pragma once
// A fixed Ed25519 key, for tests only, that signs release entries the way
// the release server's key would. Any thread.

#include "updater/release_manifest.h"

#include <string>
#include <string_view>

namespace dovoz::testing {

// The test key's public half, as lowercase hexadecimal.
[[nodiscard]] std::string test_update_public_key_hex();

// The hexadecimal Ed25519 signature of message under the test key.
[[nodiscard]] std::string sign_with_test_key(std::string_view message);

// Sets the entry's signature over its signing message.
void sign_entry(UpdateChannelEntry& entry);

} // namespace dovoz::testing
