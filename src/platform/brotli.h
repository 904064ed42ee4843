#pragma once
// Brotli (RFC 7932) for the embedded interface: the build compresses the
// front end's files, the shell decompresses them when the page asks. Any thread.

#include "platform/result.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace dovoz {

// Compresses with the best ratio; slow, meant for the build.
[[nodiscard]] Result<std::string> brotli_compress(std::string_view bytes);

// Decompresses a whole stream that must yield exactly expected_size bytes.
[[nodiscard]] Result<std::string> brotli_decompress(std::span<unsigned char const> compressed,
    std::size_t expected_size);

} // namespace dovoz
