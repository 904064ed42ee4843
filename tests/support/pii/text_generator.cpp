#include "support/pii/text_generator.h"

#include <array>
#include <random>
#include <string_view>
#include <vector>

namespace dovoz::test_support {

namespace {

constexpr std::uint8_t verhoeff_d[10][10] = {
    { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 1, 2, 3, 4, 0, 6, 7, 8, 9, 5 }, { 2, 3, 4, 0, 1, 7, 8, 9, 5, 6 },
    { 3, 4, 0, 1, 2, 8, 9, 5, 6, 7 }, { 4, 0, 1, 2, 3, 9, 5, 6, 7, 8 }, { 5, 9, 8, 7, 6, 0, 4, 3, 2, 1 },
    { 6, 5, 9, 8, 7, 1, 0, 4, 3, 2 }, { 7, 6, 5, 9, 8, 2, 1, 0, 4, 3 }, { 8, 7, 6, 5, 9, 3, 2, 1, 0, 4 },
    { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 },
};
constexpr std::uint8_t verhoeff_p[8][10] = {
    { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 1, 5, 7, 6, 2, 8, 3, 0, 9, 4 }, { 5, 8, 0, 3, 7, 9, 6, 1, 4, 2 },
    { 8, 9, 1, 6, 0, 4, 3, 5, 2, 7 }, { 9, 4, 5, 3, 1, 2, 6, 8, 7, 0 }, { 4, 2, 8, 6, 5, 7, 3, 9, 0, 1 },
    { 2, 7, 9, 3, 8, 0, 6, 4, 1, 5 }, { 7, 0, 4, 6, 9, 1, 3, 2, 5, 8 },
};
constexpr std::uint8_t verhoeff_inverse[10] = { 0, 4, 3, 2, 1, 5, 6, 7, 8, 9 };

class Generator {
public:
    explicit Generator(std::uint64_t seed) : m_random(seed) { }

    std::string text(int fragment_count)
    {
        std::string out;
        for (int i = 0; i < fragment_count; ++i) {
            auto piece = fragment();
            if (chance(0.2))
                piece = disguise(piece);
            out += piece;
            out += separator();
        }
        return out;
    }

private:
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }
    template<typename T, std::size_t N>
    T const& pick(std::array<T, N> const& items)
    {
        return items[static_cast<std::size_t>(number(0, static_cast<int>(N) - 1))];
    }

    std::string characters(std::string_view alphabet, int count)
    {
        std::string out;
        for (int i = 0; i < count; ++i)
            out.push_back(alphabet[static_cast<std::size_t>(number(0, static_cast<int>(alphabet.size()) - 1))]);
        return out;
    }
    std::string digits(int count) { return characters("0123456789", count); }
    std::string capitals(int count) { return characters("ABCDEFGHIJKLMNOPQRSTUVWXYZ", count); }
    std::string alnum(int count)
    {
        return characters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", count);
    }
    std::string base64url(int count)
    {
        return characters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", count);
    }

    // Digits in groups joined by one separator kind (or none).
    std::string grouped(std::string const& number, int group)
    {
        static constexpr std::array<std::string_view, 5> joins = { " ", "-", "", " ", "\u2013" };
        auto join = pick(joins);
        std::string out;
        for (std::size_t i = 0; i < number.size(); ++i) {
            if (i > 0 && i % static_cast<std::size_t>(group) == 0)
                out += join;
            out.push_back(number[i]);
        }
        return out;
    }

    std::string card()
    {
        auto length = number(12, 20);
        if (chance(0.15))
            return std::string(static_cast<std::size_t>(length), static_cast<char>('0' + number(0, 9)));
        auto body = std::string(1, static_cast<char>('3' + number(0, 3))) + digits(length - 2);
        auto full = chance(0.8) ? with_luhn_check_digit(body) : body + digits(1);
        return grouped(full, chance(0.5) ? 4 : number(2, 6));
    }

    std::string aadhaar()
    {
        auto body = std::string(1, static_cast<char>('0' + number(0, 9))) + digits(10);
        auto full = chance(0.8) ? with_verhoeff_check_digit(body) : body + digits(1);
        return grouped(full, 4);
    }

    std::string phone()
    {
        auto mobile = std::string(1, static_cast<char>('4' + number(0, 5))) + digits(9);
        static constexpr std::array<std::string_view, 6> gaps = { " ", "", "-", "\u00a0", "\t", "  " };
        auto formatted = mobile.substr(0, 5) + std::string(pick(gaps)) + mobile.substr(5);
        static constexpr std::array<std::string_view, 5> prefixes = { "", "", "+91 ", "+91", "+91-" };
        return std::string(pick(prefixes)) + formatted;
    }

    std::string number_list()
    {
        static constexpr std::array<std::string_view, 6> joins = { ",", " ", ", ", "/", ";", "x" };
        auto join = pick(joins);
        std::string out;
        auto count = number(2, 4);
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                out += join;
            auto kind = number(0, 2);
            out += kind == 0 ? card() : kind == 1 ? aadhaar() : phone();
        }
        return out;
    }

    std::string email_like()
    {
        static constexpr std::array<std::string_view, 8> locals
            = { "rahul", "priya.sharma", "a", "x_y", "first+tag", "o'brien", "amit-99", "..dots.." };
        static constexpr std::array<std::string_view, 14> domains = { "gmail.com", "example.com", "EXAMPLE.COM",
            "test.invalid", "ybl", "YBL", "okaxis", "ybl.com", "paytm.in", "mail.co.in", "x", "a-b.c", "sub.example.org",
            "upi" };
        return std::string(pick(locals)) + "@" + std::string(pick(domains));
    }

    std::string key()
    {
        static constexpr std::array<std::string_view, 16> prefixes = { "sk_live_", "sk_test_", "sk-proj-", "sk-ant-",
            "github_pat_", "vsl_live_", "vsl_test_", "AIza", "AKIA", "ghp_", "gho_", "xoxb-", "xoxp-", "xoxa-", "sk-",
            "sk" };
        auto body = base64url(number(4, 30));
        if (chance(0.3))
            body += chance(0.5) ? "-" : "\u00e9";
        return std::string(pick(prefixes)) + body;
    }

    std::string jwt()
    {
        auto part = [&] { return base64url(number(5, 20)); };
        switch (number(0, 3)) {
        case 0:
            return "eyJ" + part() + "." + part() + "." + part();
        case 1:
            return "eyJ" + part() + "." + part();
        case 2: {
            std::string out;
            for (int i = 0, n = number(2, 6); i < n; ++i)
                out += "eyJ-";
            return out;
        }
        default:
            return "xeyJ" + part() + "." + part() + "." + part() + "-";
        }
    }

    std::string identifier()
    {
        switch (number(0, 5)) {
        case 0: // PAN, sometimes with a fourth letter that is not a holder kind.
            return capitals(3) + (chance(0.7) ? "P" : "Q") + capitals(1) + digits(4) + capitals(1);
        case 1: // GSTIN.
            return digits(2) + capitals(5) + digits(4) + capitals(1) + "1Z" + alnum(1);
        case 2: // IFSC.
            return capitals(4) + "0" + characters("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 6);
        case 3:
            return capitals(number(3, 7)) + digits(number(3, 5)) + capitals(number(0, 2));
        case 4:
            return "555-" + digits(4);
        default:
            return "call 555-" + digits(4) + " now or " + digits(3) + "-555-" + digits(4);
        }
    }

    std::string password()
    {
        static constexpr std::array<std::string_view, 8> words
            = { "password", "PASSWORD", "Passwd", "pwd", "pa\u017f\u017fword", "mypassword", "pwd", "PwD" };
        static constexpr std::array<std::string_view, 6> assignments = { ": ", "=", " = ", ":", "  :\t", " " };
        return std::string(pick(words)) + std::string(pick(assignments)) + characters("abcXYZ123!@#$%", number(2, 9));
    }

    std::string private_key()
    {
        static constexpr std::array<std::string_view, 6> kinds = { "", "RSA ", "EC ", "OPENSSH ", "PGP ", "DSA " };
        auto begin = "-----BEGIN " + std::string(pick(kinds)) + "PRIVATE KEY-----";
        auto end = "-----END " + std::string(pick(kinds)) + "PRIVATE KEY-----";
        switch (number(0, 3)) {
        case 0:
            return begin + "\n" + base64url(number(0, 40)) + "\n" + end;
        case 1:
            return begin + "\n" + base64url(number(0, 20));
        case 2:
            return end;
        default:
            return begin + begin + "\n" + end + "\n" + end;
        }
    }

    std::string prose()
    {
        static constexpr std::array<std::string_view, 16> words = { "the", "quick", "note", "रुपये", "привет", "día",
            "straße", "日本語", "😀", "naïve", "ℌ", "K", "A", "Zoë", "x", "value" };
        std::string out;
        for (int i = 0, n = number(1, 4); i < n; ++i) {
            if (i > 0)
                out += " ";
            out += pick(words);
        }
        return out;
    }

    std::string other_digits()
    {
        // Arabic-Indic, Devanagari and fullwidth digits: \d matches them,
        // the validators do not count them.
        static constexpr std::array<std::string_view, 4> sets = { "٠١٢٣٤٥٦٧٨٩", "०१२३४५६७८९", "０１２３４５６７８９",
            "0123456789" };
        std::string out;
        for (int i = 0, n = number(10, 20); i < n; ++i) {
            auto set = pick(sets);
            auto width = set.size() / 10;
            out += set.substr(static_cast<std::size_t>(number(0, 9)) * width, width);
            if (chance(0.2))
                out += " ";
        }
        return out;
    }

    std::string fragment()
    {
        switch (number(0, 12)) {
        case 0:
            return card();
        case 1:
            return aadhaar();
        case 2:
            return phone();
        case 3:
            return number_list();
        case 4:
            return email_like();
        case 5:
            return key();
        case 6:
            return jwt();
        case 7:
            return identifier();
        case 8:
            return password();
        case 9:
            return private_key();
        case 10:
            return other_digits();
        default:
            return prose();
        }
    }

    // Rewrites some characters into what normalisation folds back, or puts
    // invisible characters between them.
    std::string disguise(std::string const& piece)
    {
        static constexpr std::array<std::string_view, 6> invisible
            = { "\u200b", "\u00ad", "\ufeff", "\u2060", "\u200d", "\u180e" };
        std::string out;
        for (unsigned char c : std::string_view(piece)) {
            if (c >= 0x21 && c <= 0x7E && chance(0.3)) {
                char32_t wide = c + 0xFEE0;
                out += static_cast<char>(0xE0 | (wide >> 12));
                out += static_cast<char>(0x80 | ((wide >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (wide & 0x3F));
            } else if (c == '-' && chance(0.5)) {
                out += chance(0.5) ? "\u2212" : "\u2010";
            } else if (c == ' ' && chance(0.5)) {
                out += chance(0.5) ? "\u3000" : "\u2003";
            } else {
                out.push_back(static_cast<char>(c));
            }
            if (c < 0x80 && chance(0.05))
                out += pick(invisible);
        }
        return out;
    }

    std::string separator()
    {
        static constexpr std::array<std::string_view, 16> separators = { " ", " ", "\n", ", ", ".", "-", "@", "_", "",
            "\t", ":", "=", " \u2028", "\u00a0", "é", "9" };
        return std::string(pick(separators));
    }

    std::mt19937_64 m_random;
};

} // namespace

std::string with_luhn_check_digit(std::string digits)
{
    int sum = 0;
    bool doubled = true;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int digit = *it - '0';
        if (doubled) {
            digit *= 2;
            if (digit > 9)
                digit -= 9;
        }
        sum += digit;
        doubled = !doubled;
    }
    digits.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
    return digits;
}

std::string with_verhoeff_check_digit(std::string digits)
{
    int check = 0;
    int position = 1;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, ++position)
        check = verhoeff_d[check][verhoeff_p[position % 8][*it - '0']];
    digits.push_back(static_cast<char>('0' + verhoeff_inverse[check]));
    return digits;
}

std::string generate_pii_text(std::uint64_t seed, int fragment_count)
{
    return Generator(seed).text(fragment_count);
}

} // namespace dovoz::test_support
