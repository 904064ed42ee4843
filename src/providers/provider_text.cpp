#include "providers/provider_text.h"

#include "platform/crypto.h"
#include "platform/http_client.h"
#include "schema/unicode_text.h"

namespace dovoz::provider_text {

std::string redact(std::string_view text, std::vector<std::string> const& secrets)
{
    static constexpr std::string_view marker = "[API_KEY_REDACTED]";
    std::string current(text);
    for (auto const& secret : secrets) {
        auto needle = trim_unicode_white_space(secret);
        if (needle.size() <= 5 || current.find(needle) == std::string::npos)
            continue;
        std::string replaced;
        replaced.reserve(current.size());
        std::size_t from = 0;
        for (auto at = current.find(needle); at != std::string::npos; at = current.find(needle, from)) {
            replaced.append(current, from, at - from);
            replaced += marker;
            from = at + needle.size();
        }
        replaced.append(current, from, std::string::npos);
        // The text held the key; clear it before letting it go.
        secure_clear(current);
        current = std::move(replaced);
    }
    return current;
}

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
