/*
 * Visits a sign-in URL over HTTP and records what came back. The path picks the flow: /auth/google
 * loads the hosted page, takes the state out of it and posts an answer, while other URLs are
 * treated as a consent page whose single redirect is followed to the callback. Requests that get
 * no answer are kept as steps with status 0, and a page or redirect that cannot be used ends the
 * visit with a problem text.
 */
#include "fakes/fake_browser.h"

#include "platform/url.h"
#include "support/raw_connection.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace dovoz::testing {

namespace {

struct Target {
    // "http://localhost:PORT"
    std::string origin;
    // Also part of origin; kept apart because RawConnection::open takes a bare port.
    int port { 0 };
    // Path and query.
    std::string path_and_query;
};

std::optional<Target> target_of(std::string const& text)
{
    auto url = parse_url(text);
    if (url.is_error() || !url.value().port)
        return std::nullopt;
    auto const& parsed = url.value();
    Target target;
    target.port = *parsed.port;
    target.origin = parsed.scheme + "://" + parsed.host + ":" + std::to_string(target.port);
    target.path_and_query = parsed.path + (parsed.query ? "?" + *parsed.query : "");
    return target;
}

// The client does not follow redirects by default, and follow_consent depends on that to see the
// 302 itself. The timeouts turn a server that never answers into a failed step instead of a
// hanging test.
httplib::Client client_for(Target const& target)
{
    httplib::Client client(target.origin);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(15));
    return client;
}

// A result without a response, as after a refused connection or a timeout, leaves status 0 and an
// empty body.
FakeBrowserStep step_of(std::string method, std::string target, httplib::Result const& result)
{
    FakeBrowserStep step { std::move(method), std::move(target), 0, {} };
    if (result) {
        step.status = result->status;
        step.body = result->body;
    }
    return step;
}

FakeBrowserStep get(Target const& target, std::string const& path_and_query)
{
    auto client = client_for(target);
    return step_of("GET", path_and_query, client.Get(path_and_query));
}

FakeBrowserStep post(Target const& target, std::string const& path_and_query, std::string const& body)
{
    auto client = client_for(target);
    return step_of("POST", path_and_query, client.Post(path_and_query, body, "application/json"));
}

// A request sent by hand on its own connection, as a stray local client would.
FakeBrowserStep stray_get(int port, std::string const& path_and_query)
{
    FakeBrowserStep step { "GET", path_and_query, 0, {} };
    auto connection = RawConnection::open(port);
    if (!connection || !connection->send(raw_get(path_and_query)))
        return step;
    auto answer = connection->read_until_closed();
    // "HTTP/1.1 " is 9 characters long, so the three status digits start at offset 9 and the
    // answer needs at least 12.
    if (answer.starts_with("HTTP/1.1 ") && answer.size() >= 12)
        step.status = std::stoi(answer.substr(9, 3));
    if (auto blank = answer.find("\r\n\r\n"); blank != std::string::npos)
        step.body = answer.substr(blank + 4);
    return step;
}

// Swaps only the state and keeps the rest, such as the code: /cb?state=abc&code=x becomes
// /cb?state=forged&code=x. Without a state one is appended with &, so the target must already have
// a query.
std::string with_forged_state(std::string path_and_query)
{
    auto at = path_and_query.find("state=");
    if (at == std::string::npos)
        return path_and_query + "&state=forged";
    auto end = path_and_query.find('&', at);
    return path_and_query.replace(at, (end == std::string::npos ? path_and_query.size() : end) - at, "state=forged");
}

FakeBrowserVisit follow_consent(Target const& consent, FakeBrowserOptions const& options)
{
    FakeBrowserVisit visit;
    auto client = client_for(consent);
    auto answer = client.Get(consent.path_and_query);
    visit.steps.push_back(step_of("GET", consent.path_and_query, answer));
    if (!answer || answer->status != 302 || !answer->has_header("Location")) {
        visit.problem = "the consent page did not redirect";
        return visit;
    }
    // A relative Location ends here too, as it has no port.
    auto callback = target_of(answer->get_header_value("Location"));
    if (!callback) {
        visit.problem = "the redirect is not a loopback URL";
        return visit;
    }
    // Declared outside the branch so that the silent connection is held until the function
    // returns. The real callback therefore has to be served while another connection is still
    // open.
    std::optional<RawConnection> idle;
    if (options.plan == FakeBrowserPlan::StrayFirst) {
        idle = RawConnection::open(callback->port);
        visit.steps.push_back(stray_get(callback->port, "/favicon.ico"));
    }
    if (options.plan == FakeBrowserPlan::WrongState) {
        visit.steps.push_back(get(*callback, with_forged_state(callback->path_and_query)));
        return visit;
    }
    // Cancel has no branch of its own in this flow, so it completes like Complete and StrayFirst.
    visit.steps.push_back(get(*callback, callback->path_and_query));
    return visit;
}

FakeBrowserVisit use_hosted_page(Target const& page, FakeBrowserOptions const& options)
{
    FakeBrowserVisit visit;
    std::optional<RawConnection> idle;
    if (options.plan == FakeBrowserPlan::StrayFirst) {
        idle = RawConnection::open(page.port);
        // The path has no query, so this request carries no state.
        visit.steps.push_back(stray_get(page.port, "/auth/google"));
    }
    visit.steps.push_back(get(page, page.path_and_query));
    auto state = page_expected_state(visit.steps.back().body);
    if (!state) {
        visit.problem = "the page carries no state";
        return visit;
    }
    // A missing refresh token is sent as an explicit null, not left out.
    nlohmann::json completion { { "state", *state }, { "idToken", options.id_token },
        { "refreshToken", options.refresh_token ? nlohmann::json(*options.refresh_token) : nlohmann::json() } };
    switch (options.plan) {
    // Tries the forged state on completion, page load and cancel in turn, so that each of the
    // three answers can be checked from the steps.
    case FakeBrowserPlan::WrongState:
        completion["state"] = "forged";
        visit.steps.push_back(post(page, "/auth/complete", completion.dump()));
        visit.steps.push_back(get(page, "/auth/google?state=forged"));
        visit.steps.push_back(post(page, "/auth/cancel?state=forged", ""));
        return visit;
    case FakeBrowserPlan::Cancel:
        // The state is encoded because a character such as & or + in it would otherwise change the
        // query.
        visit.steps.push_back(post(page, "/auth/cancel?state=" + httplib::detail::encode_query_param(*state), ""));
        return visit;
    // Reached by Complete and StrayFirst; Ignore has already returned in visit_as_fake_browser.
    default:
        visit.steps.push_back(post(page, "/auth/complete", completion.dump()));
        return visit;
    }
}

} // namespace

// An empty name means complete, so fake-browser runs the normal sign-in when its plan variable is
// unset. An unknown name gives no value, which that program turns into exit status 2.
std::optional<FakeBrowserPlan> fake_browser_plan_named(std::string const& name)
{
    if (name.empty() || name == "complete")
        return FakeBrowserPlan::Complete;
    if (name == "cancel")
        return FakeBrowserPlan::Cancel;
    if (name == "wrong-state")
        return FakeBrowserPlan::WrongState;
    if (name == "stray-first")
        return FakeBrowserPlan::StrayFirst;
    if (name == "ignore")
        return FakeBrowserPlan::Ignore;
    return std::nullopt;
}

FakeBrowserVisit visit_as_fake_browser(std::string const& url, FakeBrowserOptions const& options)
{
    // Comes before the URL is looked at, so this plan reports no problem even for a malformed one.
    if (options.plan == FakeBrowserPlan::Ignore)
        return {};
    auto target = target_of(url);
    if (!target)
        return { {}, "not a URL with a port: " + url };
    if (target->path_and_query.starts_with("/auth/google"))
        return use_hosted_page(*target, options);
    return follow_consent(*target, options);
}

std::optional<std::string> page_expected_state(std::string const& page)
{
    constexpr std::string_view marker = "const expectedState = ";
    auto at = page.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    auto end = page.find(';', at);
    if (end == std::string::npos)
        return std::nullopt;
    auto literal = nlohmann::json::parse(page.substr(at + marker.size(), end - at - marker.size()), nullptr, false);
    if (!literal.is_string())
        return std::nullopt;
    return literal.get<std::string>();
}

} // namespace dovoz::testing
