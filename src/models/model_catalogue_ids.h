#pragma once
// Constants of the two-model catalogue that other concerns refer to.

#include <cstdint>
#include <string_view>

namespace dovoz::catalogue {

inline constexpr std::string_view agent_model_id = "vorsel-guard-agent-1.7b";
inline constexpr std::string_view guard_model_id = "vorsel-guard-4b";

inline constexpr std::string_view agent_filename = "Vorsel-Doror-Agent-1.7B-Preview-Q4_K_M.gguf";
inline constexpr std::string_view guard_filename = "Vorsel-Doror-4B-Developer-Preview-Q8_0.gguf";

// SHA-256 of the released model files.
inline constexpr std::string_view agent_sha256 = "9d4af1ab5bc9b9402ff15c3a5d16d8c0a1cbfafa0f6f20ca1e0e90780a147645";
inline constexpr std::string_view guard_sha256 = "9db59c213557d35013e36b29cab28400eec15735751615ad987c496ca9520ab3";

// Sizes of the released model files in bytes.
inline constexpr std::uint64_t agent_bytes = 1107408736;
inline constexpr std::uint64_t guard_bytes = 4482400128;

// The training run of the guard adapter, and the start of the adapter's SHA-256.
inline constexpr std::string_view guard_adapter_run_id = "2603184795216034";
inline constexpr std::string_view guard_adapter_sha256_prefix = "5c1e07a94d2b";

} // namespace dovoz::catalogue
