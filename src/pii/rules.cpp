#include "pii/rules.h"

#include "pii/validators.h"

namespace dovoz::pii {

std::array<PiiRule, pii_rule_count> const& pii_rules()
{
    // Vendor key prefixes, by each vendor's published format: Stripe live
    // and test secret keys, OpenAI project keys, Anthropic keys, GitHub
    // fine-grained tokens, our own live and test keys, Google API keys, AWS
    // access key ids, GitHub personal and OAuth tokens, Slack bot, user and
    // workspace-app tokens, then the generic "sk-" of OpenAI-style keys.
    static constexpr std::array<PiiRule, pii_rule_count> rules { {
        { "private_key",
            "-----BEGIN (?:(?:RSA|EC|OPENSSH|PGP) )?PRIVATE KEY-----.*?"
            "-----END (?:(?:RSA|EC|OPENSSH|PGP) )?PRIVATE KEY-----",
            true, RuleValidator::none, false },
        { "jwt", R"(\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)", false, RuleValidator::none,
            false },
        { "api_key",
            R"(\b(?:sk_live_|sk_test_|sk-proj-|sk-ant-|github_pat_|vsl_live_|vsl_test_|AIza|AKIA|ghp_|gho_|xoxb-|xoxp-|xoxa-|sk-)[A-Za-z0-9_\-]{8,}\b)",
            false, RuleValidator::none, false },
        { "gstin", R"(\b\d{2}[A-Z]{5}\d{4}[A-Z][1-9A-Z]Z[A-Z0-9]\b)", false, RuleValidator::none, false },
        { "pan", R"(\b[A-Z]{5}\d{4}[A-Z]\b)", false, RuleValidator::pan, false },
        { "ifsc", R"(\b[A-Z]{4}0[A-Z0-9]{6}\b)", false, RuleValidator::none, false },
        { "aadhaar", R"((?:^|[^0-9])(\d{4}[ -]?\d{4}[ -]?\d{4})(?:[^0-9]|$))", false, RuleValidator::aadhaar, true },
        { "credit_card", R"((?:^|[^0-9])((?:\d[ -]?){13,19})(?:[^0-9]|$))", false, RuleValidator::card, true },
        { "upi_id", R"(\b[A-Za-z0-9._-]{2,}@[A-Za-z0-9]{2,32}\b)", false, RuleValidator::upi_handle, false },
        { "email", R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", false, RuleValidator::none, false },
        { "phone", R"((?:^|[^0-9])((?:\+91[\s-]?)?[6-9]\d{4}[\s-]?\d{5})(?:[^0-9]|$))", false,
            RuleValidator::indian_phone, true },
        { "password", R"((?i)\b(?:password|passwd|pwd)\s*[:=]\s*(\S{4,}))", false, RuleValidator::none, false },
    } };
    return rules;
}

bool passes_validator(RuleValidator validator, std::string_view text)
{
    switch (validator) {
    case RuleValidator::none:
        return true;
    case RuleValidator::pan:
        return pan_valid(text);
    case RuleValidator::aadhaar:
        return aadhaar_valid(text);
    case RuleValidator::card:
        return card_valid(text);
    case RuleValidator::upi_handle:
        return upi_handle_valid(text);
    case RuleValidator::indian_phone:
        return indian_phone_valid(text);
    }
    return false;
}

} // namespace dovoz::pii
