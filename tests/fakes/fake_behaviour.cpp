/*
 * Turns a FakeBehaviour into an HTTP answer: it waits, fixes status and headers, then sends the
 * body whole or through a chunked provider that hands over one piece per call. The provider owns
 * its pieces but refers to the server, which must outlive the answer.
 */
#include "fakes/fake_behaviour.h"

#include <algorithm>

namespace dovoz::testing {

// n must be at least 1, since the loop advances by it. A body of 10 bytes with n = 4 gives 4 and
// 8.
std::vector<std::size_t> every_n_bytes(std::size_t body_size, std::size_t n)
{
    std::vector<std::size_t> cuts;
    for (std::size_t at = n; at < body_size; at += n)
        cuts.push_back(at);
    return cuts;
}

void answer_with_behaviour(LoopbackServer const& server, FakeBehaviour const& behaviour, httplib::Response& response,
    std::string success_body, std::string const& content_type)
{
    stall(server, behaviour.delay_before_head);

    bool success = behaviour.status >= 200 && behaviour.status <= 299;
    std::string body = success ? behaviour.raw_body.value_or(std::move(success_body)) : behaviour.error_body;
    std::string type = success ? content_type : "application/json";
    response.status = behaviour.status;
    for (auto const& [name, value] : behaviour.headers)
        response.set_header(name, value);

    // A delay without cuts still goes the chunked way, but with one piece there is nothing to wait
    // between.
    if (behaviour.split_at.empty() && !behaviour.cut_off_after && behaviour.delay_between_pieces.count() == 0) {
        response.set_content(body, type);
        return;
    }

    std::vector<std::string> pieces;
    auto cuts = behaviour.split_at;
    std::sort(cuts.begin(), cuts.end());
    std::size_t from = 0;
    for (auto cut : cuts) {
        // Skipping these keeps pieces from being empty: cuts 4, 4 and 12 in 10 bytes leave pieces
        // of 4 and 6.
        if (cut <= from || cut >= body.size())
            continue;
        pieces.push_back(body.substr(from, cut - from));
        from = cut;
    }
    pieces.push_back(body.substr(from));

    auto limit = behaviour.cut_off_after.value_or(std::string::npos);
    response.set_chunked_content_provider(type,
        [&server, pieces = std::move(pieces), limit, delay = behaviour.delay_between_pieces, index = std::size_t { 0 },
            sent = std::size_t { 0 }](std::size_t, httplib::DataSink& sink) mutable {
            if (index == pieces.size()) {
                sink.done();
                return true;
            }
            if (index > 0)
                stall(server, delay);
            auto const& piece = pieces[index++];
            // With a limit of 5 and pieces of 4, the second call sends 1 byte and fails. A limit
            // equal to the body size sends everything, yet still drops the connection before the
            // end marker.
            if (limit != std::string::npos && sent + piece.size() >= limit) {
                // Send what is left before the cut, then drop the connection
                // without the body's end.
                if (limit > sent)
                    sink.write(piece.data(), limit - sent);
                return false;
            }
            sent += piece.size();
            return sink.write(piece.data(), piece.size());
        });
}

} // namespace dovoz::testing
