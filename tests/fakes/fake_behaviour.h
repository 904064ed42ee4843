#pragma once
// How a loopback fake answers when a test wants trouble: late, with an error
// status, with a malformed body, with its body cut into pieces at chosen
// bytes, or cut off. Shared by the fakes of every peer. Handlers run on the
// server's threads.

#include "support/loopback_server.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dovoz::testing {

struct FakeBehaviour {
    // Before the response head.
    std::chrono::milliseconds delay_before_head { 0 };
    // Between the pieces of a body cut with split_at.
    std::chrono::milliseconds delay_between_pieces { 0 };
    // Any other status answers error_body instead of the dialect's answer.
    int status { 200 };
    std::string error_body {};
    std::vector<std::pair<std::string, std::string>> headers {};
    // Sent instead of the dialect's answer on success (malformed bodies).
    std::optional<std::string> raw_body {};
    // Byte offsets at which the body is cut into separately sent pieces; an
    // offset may fall inside a line or a UTF-8 character.
    std::vector<std::size_t> split_at {};
    // Ends the connection after this many body bytes, without ending the body.
    std::optional<std::size_t> cut_off_after {};
};

// Cut points every n bytes of a body of that size: 1 gives one byte per piece.
[[nodiscard]] std::vector<std::size_t> every_n_bytes(std::size_t body_size, std::size_t n);

// Answers on response with the behaviour applied: success_body (or the
// behaviour's raw body) on a 2xx, its error body otherwise. Waits go through
// stall() on server, so they end when the server stops.
void answer_with_behaviour(LoopbackServer const& server, FakeBehaviour const& behaviour, httplib::Response& response,
    std::string success_body, std::string const& content_type);

} // namespace dovoz::testing
