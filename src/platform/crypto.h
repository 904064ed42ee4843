#pragma once
// Hashing and randomness over OpenSSL. Any thread.

#include "platform/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

// Lowercase hexadecimal SHA-256 of the bytes of text.
[[nodiscard]] std::string sha256_hex(std::string_view text);

// SHA-256 of the parts one after another. Allocates nothing, so it suits
// many short texts.
[[nodiscard]] std::array<std::uint8_t, 32> sha256_of(std::initializer_list<std::string_view> parts);

// Lowercase hexadecimal SHA-256 of everything read from fd until its end.
// The error is the system's text for the failed read.
[[nodiscard]] Result<std::string> sha256_hex_of_stream(int fd);

// Lowercase hexadecimal of bytes.
[[nodiscard]] std::string hex_encode(std::string_view bytes);
[[nodiscard]] std::string hex_encode(std::vector<std::uint8_t> const& bytes);
// The bytes of hexadecimal text (digits 0-9, a-f, A-F, two per byte), or
// nullopt for an odd length or any other character.
[[nodiscard]] std::optional<std::string> hex_decode(std::string_view text);

// Ed25519 (RFC 8032) verification of signature over message under a raw
// 32-byte public key. Any malformed key or signature answers false.
[[nodiscard]] bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// Bytes from the operating system's secure random source.
[[nodiscard]] Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// A random version-4 UUID in its canonical lowercase form.
[[nodiscard]] std::string uuid_v4();

// Compares without an early exit, for keys and tags.
[[nodiscard]] bool constant_time_equals(std::string_view a, std::string_view b);

// Overwrites a buffer that held a secret, in a way the compiler keeps.
void secure_clear(std::string& secret);
void secure_clear(std::vector<std::uint8_t>& secret);

} // namespace dovoz
