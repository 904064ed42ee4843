/*
 * Runs the number checks on fixed texts and on numbers completed by helpers that append a correct
 * check digit. A number with a good check digit that is still refused shows that another rule,
 * such as length or first digit, did the refusing.
 */
#include "pii/validators.h"

#include "support/pii/text_generator.h"

#include <gtest/gtest.h>

using namespace dovoz;

TEST(PiiValidators, checksums_accept_valid_numbers_and_refuse_others)
{
    EXPECT_TRUE(luhn_valid("4111111111111111"));
    // Doubling every second digit from the right, and taking 9 off results above 9, gives
    // 3+2+7+7+9+6+7+4+9+9+7 = 70, a multiple of ten. Ending in 0 instead of 3 gives 67, which is
    // refused below.
    EXPECT_TRUE(luhn_valid("79927398713"));
    EXPECT_TRUE(luhn_valid("4111 1111-1111 1111"));
    EXPECT_FALSE(luhn_valid("4111111111111112"));
    EXPECT_FALSE(luhn_valid("79927398710"));

    EXPECT_TRUE(verhoeff_valid("2363"));
    EXPECT_FALSE(verhoeff_valid("2364"));
    auto aadhaar = test_support::with_verhoeff_check_digit("23456789012");
    EXPECT_TRUE(verhoeff_valid(aadhaar));
    // Only the first twelve bytes are read, and only their ASCII digits.
    EXPECT_TRUE(verhoeff_valid(aadhaar + "5"));
    EXPECT_TRUE(verhoeff_valid("23 63"));
    // A 9 wraps to 0 so that the last character stays a digit. Verhoeff catches every change of a
    // single digit, so the result must be refused.
    aadhaar.back() = aadhaar.back() == '9' ? '0' : static_cast<char>(aadhaar.back() + 1);
    EXPECT_FALSE(verhoeff_valid(aadhaar));
}

TEST(PiiValidators, uniform_digits_compare_whole_characters)
{
    // Empty text counts as uniform, so a true result does not prove that there is a digit.
    EXPECT_TRUE(is_uniform_digits(""));
    EXPECT_TRUE(is_uniform_digits("7"));
    EXPECT_TRUE(is_uniform_digits("1111111111111111"));
    EXPECT_FALSE(is_uniform_digits("1111111111111112"));
    // U+0663 is the two bytes D9 A3 in UTF-8. Comparing single bytes would find D9 and A3
    // different and refuse this text.
    EXPECT_TRUE(is_uniform_digits("\u0663\u0663"));
    EXPECT_FALSE(is_uniform_digits("\u0663\u0664"));
}

TEST(PiiValidators, rule_validators_accept_and_refuse)
{
    auto aadhaar = test_support::with_verhoeff_check_digit("23456789012");
    // The check digit is right, so the leading 1 is what gets this number refused.
    auto aadhaar_from_one = test_support::with_verhoeff_check_digit("13456789012");
    struct Case {
        bool (*validator)(std::string_view);
        std::string text;
        bool expected;
    };
    // Each row tries one rule. Sixteen zeros pass the Luhn sum, which is 0, yet are no card. The
    // shortest card accepted here has thirteen digits, and the one built from nineteen digits plus
    // a check digit has twenty and is refused. Non-ASCII digits do not count: one after a full
    // card number is ignored, while a phone number that needs five of them is too short.
    Case const cases[] = {
        { pan_valid, "ABCPE1234F", true },
        { pan_valid, "ABCGE1234F", true },
        { pan_valid, "ABCQE1234F", false },
        { pan_valid, "ABCPE12345", true }, // Only the length and the fourth letter count.
        { pan_valid, "ABCPE1234\u0661F", false },
        { aadhaar_valid, aadhaar, true },
        { aadhaar_valid, aadhaar.substr(0, 4) + " " + aadhaar.substr(4, 4) + "-" + aadhaar.substr(8), true },
        { aadhaar_valid, aadhaar_from_one, false },
        { aadhaar_valid, "222222222222", false },
        { aadhaar_valid, aadhaar.substr(0, 11), false },
        { card_valid, "4111 1111 1111 1111", true },
        { card_valid, "4222222222222", true },
        { card_valid, "4111111111111112", false },
        { card_valid, "0000000000000000", false },
        { card_valid, "", false },
        { card_valid, test_support::with_luhn_check_digit("41111111111"), false }, // Thirteen digits are needed.
        { card_valid, test_support::with_luhn_check_digit("4111111111111111111"), false },
        { card_valid, "4111111111111111\u0661", true },
        { upi_handle_valid, "rahul@ybl", true },
        { upi_handle_valid, "rahul@OkAxis", true },
        { upi_handle_valid, "rahul@ybl.com", false },
        { upi_handle_valid, "rahul@gmail", false },
        { upi_handle_valid, "rahul.ybl", false },
        { upi_handle_valid, "a@b@ybl", false },
        { indian_phone_valid, "9876543210", true },
        { indian_phone_valid, "+91 98765 43210", true },
        { indian_phone_valid, "919876543210", true },
        { indian_phone_valid, "+92 98765 43210", false },
        { indian_phone_valid, "987654321", false },
        { indian_phone_valid, "98765\u0661\u0662\u0663\u0664\u0665", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.validator(c.text), c.expected) << c.text;
}
