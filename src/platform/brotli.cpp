#include "platform/brotli.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace dovoz {

Result<std::string> brotli_compress(std::string_view bytes)
{
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty())
        return Error("The data is too large to compress");
    std::size_t out_size = out.size();
    auto const* input = reinterpret_cast<uint8_t const*>(bytes.data());
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), input,
            &out_size, reinterpret_cast<uint8_t*>(out.data())))
        return Error("Brotli compression failed");
    out.resize(out_size);
    return out;
}

Result<std::string> brotli_decompress(std::span<unsigned char const> compressed, std::size_t expected_size)
{
    std::string out(expected_size, '\0');
    std::size_t out_size = out.size();
    // One spare byte would be needed to notice trailing output, so decode
    // into exactly the expected size and let the decoder say whether it fit.
    auto status = BrotliDecoderDecompress(compressed.size(), compressed.data(), &out_size,
        reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size)
        return Error("The embedded asset is corrupt");
    return out;
}

} // namespace dovoz
