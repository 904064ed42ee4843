/*
 * Checks the plain form of the fake's /api/chat with a real HTTP client, from the request through
 * the reply function to the JSON body and the recorded request.
 */
#include "fakes/providers/provider_fakes.h"

#include "platform/json.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;

// The guard call's tests lean on the plain form; the streamed form is
// covered through the streaming client.
TEST(FakeOllama, answers_a_plain_chat_with_the_reply_chosen_from_the_request)
{
    FakeOllama ollama;
    // The answer depends on the body, so "pong" shows that the function was given the request.
    ollama.set_plain_reply([](std::string const& body) { return body.find("ping") != std::string::npos ? "pong" : "?"; });
    httplib::Client client("127.0.0.1", ollama.server().port());
    auto response = client.Post("/api/chat", R"({"model":"guard","stream":false,"messages":[{"content":"ping"}]})",
        "application/json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    auto body = Json::parse(response->body);
    EXPECT_EQ(body["message"]["content"], "pong");
    EXPECT_EQ(body["model"], "guard");
    EXPECT_EQ(body["done"], true);
    // The request is recorded byte for byte, not parsed and written again.
    EXPECT_EQ(ollama.last_request().body, R"({"model":"guard","stream":false,"messages":[{"content":"ping"}]})");
}
