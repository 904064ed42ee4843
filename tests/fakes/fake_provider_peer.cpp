// fake-provider-peer: the OpenAI-dialect provider fake as a process of its
// own, for the end-to-end tests. Prints one line
//   {"openai":"<base URL>","requests":"<URL>"}
// and serves until its standard input closes. The requests URL answers what
// the fake has received so far: [{"method":..,"path":..,"authorization":..}].

#include "fakes/providers/provider_fakes.h"
#include "platform/json.h"

#include <iostream>
#include <string>

using namespace dovoz;
using namespace dovoz::testing;

int main()
{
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
        std::cerr << "fake-provider-peer: could not listen on 127.0.0.1" << std::endl;
        return 1;
    }

    OrderedJson ready = OrderedJson::object();
    ready["openai"] = openai.base_url();
    ready["requests"] = control.url("/requests");
    std::cout << to_compact_json(ready) << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
