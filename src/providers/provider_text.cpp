#include "providers/provider_text.h"

#include "platform/http_client.h"

namespace dovoz::provider_text {

std::string first_characters(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every byte that is not a continuation byte starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
            if (seen == count)
                return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

std::string decode_lossy(std::string_view bytes)
{
    HttpResponse holder;
    holder.body = std::string(bytes);
    return holder.text();
}

} // namespace dovoz::provider_text
