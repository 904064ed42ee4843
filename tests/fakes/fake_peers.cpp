// fake-peers: the identity-service fake and the OpenAI-dialect provider fake
// in a process of their own, for the end-to-end tests. Arguments: the e-mail
// address and password of one verified account the identity fake knows.
// Prints one line
//   {"identity":{"identity":ORIGIN,"securetoken":ORIGIN},"api_key":KEY,
//    "openai":BASE_URL,"requests":URL}
// and serves until its standard input closes. The requests URL answers what
// the provider fake has received so far: [{"method","path","authorization"}].

#include "fakes/fake_identity_service.h"
#include "fakes/providers/provider_fakes.h"
#include "platform/json.h"

#include <iostream>
#include <string>

using namespace dovoz;
using namespace dovoz::testing;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: fake-peers EMAIL PASSWORD" << std::endl;
        return 2;
    }

    FakeIdentityService identity;
    identity.add_account(argv[1], argv[2], true);

    FakeOpenAi openai;
    openai.set_models({ "gpt-fake-mini", "gpt-fake-large" });
    openai.set_deltas({ "Hello ", "from ", "the fake ", "provider." });

    LoopbackServer control;
    control.get("/requests", [&openai](httplib::Request const&, httplib::Response& response) {
        OrderedJson list = OrderedJson::array();
        for (auto const& request : openai.requests()) {
            OrderedJson entry = OrderedJson::object();
            entry["method"] = request.method;
            entry["path"] = request.path;
            entry["authorization"] = request.header("Authorization");
            list.push_back(entry);
        }
        response.set_content(to_compact_json(list), "application/json");
    });
    if (!control.start()) {
        std::cerr << "fake-peers: could not listen on 127.0.0.1" << std::endl;
        return 1;
    }

    OrderedJson ready = OrderedJson::object();
    ready["identity"] = OrderedJson::parse(identity.endpoints_json());
    ready["api_key"] = identity.api_key();
    ready["openai"] = openai.base_url();
    ready["requests"] = control.url("/requests");
    std::cout << to_compact_json(ready) << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
