/*
 * Rejects text that has the outward form of an identifier but fails a test of digit count, leading
 * digits, checksum or known handle. The Aadhaar, card and phone checks first copy the digits into
 * a Digits buffer on the stack, so separators in the match play no part. They read its count as
 * well as its text, because the text stops at 19 digits. Nothing here keeps state between calls.
 */
#include "pii/validators.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace dovoz {

namespace {

// The dihedral group D5: multiplication and the position permutation.
constexpr std::uint8_t verhoeff_d[10][10] = {
    { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 },
    { 1, 2, 3, 4, 0, 6, 7, 8, 9, 5 },
    { 2, 3, 4, 0, 1, 7, 8, 9, 5, 6 },
    { 3, 4, 0, 1, 2, 8, 9, 5, 6, 7 },
    { 4, 0, 1, 2, 3, 9, 5, 6, 7, 8 },
    { 5, 9, 8, 7, 6, 0, 4, 3, 2, 1 },
    { 6, 5, 9, 8, 7, 1, 0, 4, 3, 2 },
    { 7, 6, 5, 9, 8, 2, 1, 0, 4, 3 },
    { 8, 7, 6, 5, 9, 3, 2, 1, 0, 4 },
    { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 },
};

// Row n is row 1 applied n times, and an eighth application gives row 0 back, which is why
// positions are taken modulo 8.
constexpr std::uint8_t verhoeff_p[8][10] = {
    { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 },
    { 1, 5, 7, 6, 2, 8, 3, 0, 9, 4 },
    { 5, 8, 0, 3, 7, 9, 6, 1, 4, 2 },
    { 8, 9, 1, 6, 0, 4, 3, 5, 2, 7 },
    { 9, 4, 5, 3, 1, 2, 6, 8, 7, 0 },
    { 4, 2, 8, 6, 5, 7, 3, 9, 0, 1 },
    { 2, 7, 9, 3, 8, 0, 6, 4, 1, 5 },
    { 7, 0, 4, 6, 9, 1, 3, 2, 5, 8 },
};

// The handles of the payment apps whose addresses count as UPI ids.
constexpr std::array<std::string_view, 27> upi_handles = {
    "okicici", "okhdfcbank", "okaxis", "oksbi", "ybl", "ibl", "axl", "paytm", "ptyes",
    "ptaxis", "pthdfc", "ptsbi", "upi", "apl", "yapl", "rapl", "fbl", "ikwik", "pingpay",
    "axisb", "icici", "sbi", "hdfcbank", "kotak", "indus", "barodampay", "yesbank",
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t utf8_sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    // A continuation or invalid lead byte counts as one byte, so a walk over malformed text still
    // moves forward.
    return 1;
}

// The ASCII digits of a matched text, without allocating; the validators
// need at most 19 of them, so only the count goes on past that.
struct Digits {
    std::array<char, 19> characters {};
    std::size_t count { 0 };

    explicit Digits(std::string_view text)
    {
        for (char c : text) {
            if (!is_ascii_digit(c))
                continue;
            if (count < characters.size())
                characters[count] = c;
            ++count;
        }
    }

    // The view points into this object, so the Digits must outlive it. Past 19 digits it holds
    // just the first 19.
    [[nodiscard]] std::string_view text() const { return { characters.data(), std::min(count, characters.size()) }; }
};

} // namespace

bool is_uniform_digits(std::string_view text)
{
    if (text.empty())
        return true;
    // Compare whole characters, so "éé" is uniform and "éè" is not.
    auto first_length = std::min(utf8_sequence_length(static_cast<unsigned char>(text[0])), text.size());
    auto first = text.substr(0, first_length);
    for (std::size_t i = first_length; i < text.size();) {
        // A character cut off at the end is taken as the bytes that remain, so i lands exactly on
        // text.size().
        auto length = std::min(utf8_sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        if (text.substr(i, length) != first)
            return false;
        i += length;
    }
    return true;
}

bool verhoeff_valid(std::string_view digits)
{
    auto head = digits.substr(0, 12);
    int check = 0;
    int position = 0;
    for (auto it = head.rbegin(); it != head.rend(); ++it) {
        if (!is_ascii_digit(*it))
            continue;
        // position counts digits, not bytes, so a separator does not shift the permutation. For
        // "2363", read from the right, check goes 3, 1, 4, 0 and the number passes.
        check = verhoeff_d[check][verhoeff_p[position % 8][*it - '0']];
        ++position;
    }
    return check == 0;
}

bool luhn_valid(std::string_view digits)
{
    int sum = 0;
    bool doubled = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (!is_ascii_digit(*it))
            continue;
        int digit = *it - '0';
        if (doubled) {
            digit *= 2;
            // Taking 9 off equals adding the two digits of the product: in "59" the 5 becomes 10,
            // then 1, and 9 + 1 = 10 passes.
            if (digit > 9)
                digit -= 9;
        }
        sum += digit;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

std::string ascii_digits(std::string_view text)
{
    std::string digits;
    for (char c : text) {
        if (is_ascii_digit(c))
            digits.push_back(c);
    }
    return digits;
}

bool pan_valid(std::string_view text)
{
    // The fourth letter names the holder's kind: person, company, firm, ...
    return text.size() == 10 && std::string_view("PCHFATBLJG").find(text[3]) != std::string_view::npos;
}

bool aadhaar_valid(std::string_view text)
{
    Digits digits(text);
    auto d = digits.text();
    // The count comes first: 12 guarantees that d[0] exists and that d holds every digit, so
    // verhoeff_valid sees the whole number.
    return digits.count == 12 && d[0] != '0' && d[0] != '1' && !is_uniform_digits(d) && verhoeff_valid(d);
}

bool card_valid(std::string_view text)
{
    Digits digits(text);
    // All zeros sum to 0 and would pass Luhn, so uniform digits are refused; a text without digits
    // counts as uniform too. The limit of 19 also means luhn_valid never judges a truncated
    // number.
    return !is_uniform_digits(digits.text()) && digits.count >= 13 && digits.count <= 19 && luhn_valid(digits.text());
}

bool upi_handle_valid(std::string_view text)
{
    auto at = text.find('@');
    if (at == std::string_view::npos)
        return false;
    auto handle = text.substr(at + 1);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (auto known : upi_handles) {
        if (handle.size() == known.size()
            && std::equal(handle.begin(), handle.end(), known.begin(), [&](char a, char b) { return lower(a) == b; }))
            return true;
    }
    return false;
}

bool indian_phone_valid(std::string_view text)
{
    Digits digits(text);
    // Twelve digits need the prefix 91, while ten pass whatever they are; eleven, as with a
    // leading 0, fail.
    return digits.count == 10 || (digits.count == 12 && digits.text().starts_with("91"));
}

} // namespace dovoz
