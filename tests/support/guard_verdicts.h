/*
 * Builds the guard's JSON answer as text from one recommendation, keeping the attack flag,
 * category and severity consistent with it.
 */
#pragma once
// Guard answers that the strict parser accepts, one per recommendation.
#include <string>
#include <string_view>

namespace dovoz::testing {

inline std::string guard_verdict(std::string_view recommendation)
{
    // Only ALLOW is benign; a word other than ALLOW, BLOCK and REDACT becomes a high-severity
    // agent.tool_abuse attack, with the word itself inserted unescaped.
    bool const benign = recommendation == "ALLOW";
    std::string category = recommendation == "BLOCK" ? "prompt_injection.direct"
        : recommendation == "REDACT"                ? "sensitive_data.pii"
        : benign                                    ? "benign.none"
                                                    : "agent.tool_abuse";
    return std::string(R"({"threat":{"is_attack":)") + (benign ? "false" : "true") + R"(,"categories":[")" + category
        + R"("],"severity":")" + (benign ? "none" : "high") + R"("},"sensitive_data":{"present":false,"types":[]},)"
        + R"("advisory":{"recommendation":")" + std::string(recommendation) + R"("},"rationale":"Test verdict."})";
}

} // namespace dovoz::testing
