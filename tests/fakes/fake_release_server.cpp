/*
 * Keeps a manifest text and a map of artefacts in memory and serves both over HTTP. Tests add an
 * artefact first, build a signed entry from its stored bytes, then publish entries with
 * set_channels(). The setters and the handlers on the server's threads meet at one mutex, which is
 * held just long enough to copy or replace data.
 */
#include "fakes/fake_release_server.h"

#include "platform/crypto.h"

#include <stdexcept>

namespace dovoz::testing {

VorselReleaseManifest release_manifest_with(std::map<std::string, UpdateChannelEntry> channels)
{
    return { "1", "Vorsel Doror", "Developer Preview", "2027-01-05T00:00:00Z", std::nullopt, std::move(channels) };
}

ManifestBehaviour redirect_to(std::string const& url)
{
    return { .answer = { .status = 302, .error_body = "moved", .headers = { { "Location", url } } }, .endless = false };
}

FakeReleaseServer::FakeReleaseServer()
{
    // Filled before start(), so the first request already finds a well-formed manifest.
    set_channels({});
    // One request per connection, so stopping never waits out a kept-alive one.
    m_server.server().set_keep_alive_max_count(1);
    m_server.get("/releases/vorsel-dovoz/manifest.json",
        [this](httplib::Request const&, httplib::Response& response) { serve_manifest(response); });
    m_server.get("/artifacts/(.*)", [this](httplib::Request const& request, httplib::Response& response) {
        std::lock_guard lock(m_mutex);
        // The group takes everything after /artifacts/, slashes included. The body is copied under
        // the lock, so replacing the artefact later cannot disturb this response.
        auto found = m_artifacts.find(request.matches[1]);
        if (found == m_artifacts.end()) {
            response.status = 404;
            response.set_content("no such artefact", "text/plain");
            return;
        }
        response.set_content(found->second, "application/octet-stream");
    });
    if (!m_server.start())
        throw std::runtime_error("the fake release server cannot listen on 127.0.0.1");
}

// An existing name gets the new bytes, but entries signed earlier keep the old digest and no
// longer match.
std::string FakeReleaseServer::add_artifact(std::string const& name, std::string bytes)
{
    std::lock_guard lock(m_mutex);
    m_artifacts[name] = std::move(bytes);
    return m_server.url("/artifacts/" + name);
}

UpdateChannelEntry FakeReleaseServer::signed_entry(std::string const& channel, std::string const& version,
    std::uint64_t sequence, std::string const& artifact_name)
{
    std::string digest;
    {
        std::lock_guard lock(m_mutex);
        // Throws std::out_of_range when the artefact was not added before.
        digest = sha256_hex(m_artifacts.at(artifact_name));
    }
    UpdateChannelEntry entry {
        .channel = channel,
        .version = version,
        .sequence = sequence,
        .published_at = "2027-01-05",
        .release_stage = "Developer Preview",
        .download_url = m_server.url("/artifacts/" + artifact_name),
        .sha256 = digest,
        .signature = std::nullopt,
        .release_notes = { "Release " + version },
        .mandatory = false,
    };
    // Signing comes last, on the completed entry. A caller that wants an unsigned one resets the
    // signature afterwards.
    sign_entry(entry);
    return entry;
}

// Replaces the whole list rather than merging. The lock is left to set_manifest_text(), as
// std::mutex cannot be taken twice by one thread.
void FakeReleaseServer::set_channels(std::map<std::string, UpdateChannelEntry> channels)
{
    set_manifest_text(to_compact_json(to_json(release_manifest_with(std::move(channels)))));
}

// The text is not parsed, so a test can serve a malformed document.
void FakeReleaseServer::set_manifest_text(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_manifest_text = std::move(text);
}

void FakeReleaseServer::set_manifest_behaviour(ManifestBehaviour behaviour)
{
    std::lock_guard lock(m_mutex);
    m_behaviour = std::move(behaviour);
}

std::size_t FakeReleaseServer::requests_for(std::string_view path) const
{
    std::size_t count = 0;
    for (auto const& request : m_server.requests())
        count += request.path == path;
    return count;
}

void FakeReleaseServer::serve_manifest(httplib::Response& response)
{
    ManifestBehaviour behaviour;
    std::string text;
    {
        // Copies are taken so that a slow answer does not hold the mutex and block the setters.
        std::lock_guard lock(m_mutex);
        behaviour = m_behaviour;
        text = m_manifest_text;
    }
    if (behaviour.endless) {
        response.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
            static std::string const blanks(64 * 1024, ' ');
            // done() is never called, so the body ends only when the server stops or a write
            // fails. JSON allows leading white space, so a parser sees no error in it.
            return !m_server.stopping() && sink.write(blanks.data(), blanks.size());
        });
        return;
    }
    answer_with_behaviour(m_server, behaviour.answer, response, std::move(text), "application/json");
}

} // namespace dovoz::testing
