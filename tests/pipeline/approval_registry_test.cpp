/*
 * Follows an approval challenge from issue through the user's approval to the one dispatch it
 * allows, and checks the error text at each point where that path is refused. The registry looks
 * challenges up by id and ties each to its prompt, so approval has to come before consumption and
 * the prompt must be the same both times. Later tests cover the ways a challenge is lost, by age,
 * by a full table or by a poisoned registry, and then use from several threads. Tests that depend
 * on time replace the registry's clock with one they move by hand.
 */
#include "pipeline/approval_registry.h"

#include "platform/crypto.h"
#include "support/record_round_trip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace dovoz;
using namespace std::chrono_literals;

namespace {

// This text answers an approval with an unknown id; the three below come from consume_if_approved.
// They are compared in full, so a change of wording breaks these tests.
constexpr char const* not_found = "Approval challenge expired or not found.";
constexpr char const* missing = "Missing explicit approval challenge; dispatch denied fail-closed.";
constexpr char const* unapproved = "Action awaits explicit user confirmation (never auto-approved).";
constexpr char const* altered = "Payload altered after approval challenge was issued; re-inspection required.";

// A steady clock that only moves when told, and can be made to fail.
struct FakeClock {
    ApprovalRegistry::Clock::time_point now {};
    bool fail { false };

    ApprovalRegistry::Options options(std::size_t capacity = 256)
    {
        ApprovalRegistry::Options options;
        options.capacity = capacity;
        // The function keeps a pointer to this FakeClock, so the clock must outlive the registry
        // and stay where it is. The tests declare the clock first, which means it is destroyed
        // last.
        options.now = [this] {
            if (fail)
                throw std::runtime_error("clock failed");
            return now;
        };
        return options;
    }
};

// Lower-case version-4 UUID: 8-4-4-4-12 hexadecimal digits, version 4, variant 10xx.
bool is_uuid_v4(std::string const& id)
{
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Place and character must agree, so this refuses both a missing dash and a dash among the
        // digits.
        if (dash != (id[i] == '-'))
            return false;
        auto c = static_cast<unsigned char>(id[i]);
        // isxdigit also accepts A to F, hence the separate test for capitals. The cast to unsigned
        // char matters because these functions are undefined for negative values.
        if (!dash && (!std::isxdigit(c) || std::isupper(c)))
            return false;
    }
    // Index 14 opens the third group (8+1+4+1) and holds the version; index 19 opens the fourth
    // (14+4+1) and holds the variant, where 10xx in binary is 8, 9, a or b.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

PendingApproval issue(ApprovalRegistry& registry, std::string const& prompt)
{
    return registry.register_challenge(prompt, "preview of " + prompt, {}, { "policy.violation" }, "Needs a look.");
}

} // namespace

TEST(ApprovalRegistry, register_issues_an_unapproved_challenge_for_the_prompt)
{
    ApprovalRegistry registry;
    // Read before the challenge is made, so it is a lower bound for created_at_ms. That field is
    // wall-clock time, while expiry is measured on the registry's own clock.
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    PiiSpan span { "email", "sha256_0123456789ab", 3, 10 };
    auto challenge = registry.register_challenge("My mail", "My [EMAIL_REDACTED]", { span },
        { "sensitive_data.pii" }, "Contains an address.");

    EXPECT_TRUE(is_uuid_v4(challenge.challenge_id)) << challenge.challenge_id;
    EXPECT_EQ(challenge.prompt_sha256, sha256_hex("My mail"));
    EXPECT_FALSE(challenge.approved_by_user);
    EXPECT_GE(challenge.created_at_ms, before);
    // A second challenge for the same prompt gets its own id; the two are not merged.
    EXPECT_NE(issue(registry, "My mail").challenge_id, challenge.challenge_id);

    // Compared as text, so the order of the keys and the compact spacing are fixed here as well as
    // the values.
    EXPECT_EQ(to_compact_json(to_json(challenge)),
        R"({"challenge_id":")" + challenge.challenge_id + R"(","prompt_sha256":")" + challenge.prompt_sha256
            + R"(","redacted_preview":"My [EMAIL_REDACTED]","detected_pii":[{"category":"email",)"
              R"("fingerprint":"sha256_0123456789ab","start_byte":3,"end_byte":10}],)"
              R"("categories":["sensitive_data.pii"],"rationale":"Contains an address.","created_at_ms":)"
            + std::to_string(challenge.created_at_ms) + R"(,"approved_by_user":false})");
}

TEST(ApprovalRegistry, an_approved_challenge_reads_back_as_it_was_written)
{
    ApprovalRegistry registry;
    auto challenge = registry.register_challenge("My mail", "My [EMAIL_REDACTED]",
        { { "email", "sha256_0123456789ab", 3, 10 } }, { "sensitive_data.pii", "agent.data_exfiltration" },
        "Contains an address.");
    // Approval comes first so that the round trip carries approved_by_user as true; a flag lost on
    // the way would otherwise read back as its default and go unnoticed.
    auto approved = approve_pending_action(registry, challenge.challenge_id);
    ASSERT_TRUE(approved.is_ok()) << approved.error_text();
    dovoz::testing::expect_round_trip(approved.value());
    EXPECT_TRUE(approved.value().approved_by_user);
}

TEST(ApprovalRegistry, an_approved_challenge_authorises_exactly_one_dispatch_of_its_prompt)
{
    ApprovalRegistry registry;
    auto challenge = issue(registry, "Deploy the build");

    // Being refused for lack of approval does not use the challenge up, as the approval that
    // follows shows.
    EXPECT_EQ(registry.consume_if_approved(challenge.challenge_id, "Deploy the build").error_text(), unapproved);

    auto approved = approve_pending_action(registry, challenge.challenge_id);
    ASSERT_TRUE(approved.is_ok()) << approved.error_text();
    EXPECT_TRUE(approved.value().approved_by_user);
    EXPECT_EQ(approved.value().challenge_id, challenge.challenge_id);
    EXPECT_TRUE(approve_pending_action(registry, challenge.challenge_id).is_ok()); // again

    // The order of these calls matters. The altered prompt is refused but leaves the approval in
    // place, so the exact prompt still goes through. That success removes the challenge, and from
    // then on both calls treat its id as unknown.
    EXPECT_EQ(registry.consume_if_approved(challenge.challenge_id, "Deploy the build!").error_text(), altered);
    EXPECT_TRUE(registry.consume_if_approved(challenge.challenge_id, "Deploy the build").is_ok());
    EXPECT_EQ(registry.consume_if_approved(challenge.challenge_id, "Deploy the build").error_text(), missing);
    EXPECT_EQ(approve_pending_action(registry, challenge.challenge_id).error_text(), not_found);
}

TEST(ApprovalRegistry, ids_are_matched_exactly)
{
    ApprovalRegistry registry;
    auto id = issue(registry, "p").challenge_id;
    auto upper = id;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Near misses of the real id, an empty one, and a well-formed id that was never issued.
    for (auto const& wrong : { id + " ", " " + id, upper, std::string(), uuid_v4() }) {
        EXPECT_EQ(approve_pending_action(registry, wrong).error_text(), not_found) << wrong;
        EXPECT_EQ(registry.consume_if_approved(wrong, "p").error_text(), missing) << wrong;
    }
    // The failed attempts above have not touched the real challenge.
    EXPECT_TRUE(approve_pending_action(registry, id).is_ok());
}

TEST(ApprovalRegistry, challenges_expire_fifteen_minutes_after_they_were_issued)
{
    FakeClock clock;
    ApprovalRegistry registry(clock.options());
    auto first = issue(registry, "one");
    auto second = issue(registry, "two");
    auto third = issue(registry, "three");

    // One millisecond short of the limit, a challenge can still be approved.
    clock.now += 15min - 1ms;
    ASSERT_TRUE(approve_pending_action(registry, second.challenge_id).is_ok());
    ASSERT_TRUE(approve_pending_action(registry, third.challenge_id).is_ok());

    // At exactly fifteen minutes a challenge has expired. The second was approved a millisecond
    // earlier and is refused all the same: approval does not extend its life.
    clock.now += 1ms;
    EXPECT_EQ(approve_pending_action(registry, first.challenge_id).error_text(),
        "Approval challenge expired; inspect the prompt again to get a new one.");
    EXPECT_EQ(registry.consume_if_approved(second.challenge_id, "two").error_text(),
        "Approval challenge expired; dispatch denied fail-closed.");
    // An expired challenge is gone for good; a new one for the same prompt works.
    EXPECT_EQ(approve_pending_action(registry, first.challenge_id).error_text(), not_found);
    // The third challenge expired without being asked for again, yet it now reads as missing and
    // not as expired, so it has already been dropped. The new one for the same prompt has its own
    // id and its own fifteen minutes.
    auto fresh = issue(registry, "three");
    EXPECT_EQ(registry.consume_if_approved(third.challenge_id, "three").error_text(), missing);
    ASSERT_TRUE(approve_pending_action(registry, fresh.challenge_id).is_ok());
    EXPECT_TRUE(registry.consume_if_approved(fresh.challenge_id, "three").is_ok());
}

TEST(ApprovalRegistry, a_full_table_evicts_the_oldest_challenge)
{
    FakeClock clock;
    ApprovalRegistry registry(clock.options(3));
    auto oldest = issue(registry, "a");
    auto middle = issue(registry, "b");
    // Approval does not protect a challenge from eviction: this one is approved and still makes
    // way for the fourth.
    ASSERT_TRUE(approve_pending_action(registry, oldest.challenge_id).is_ok());
    auto newest = issue(registry, "c");
    // The clock has not moved, so all four were issued at the same time. The oldest has to be told
    // by order of issue, not by its time.
    auto overflow = issue(registry, "d");

    EXPECT_EQ(registry.consume_if_approved(oldest.challenge_id, "a").error_text(), missing);
    for (auto const* challenge : { &middle, &newest, &overflow })
        EXPECT_TRUE(approve_pending_action(registry, challenge->challenge_id).is_ok());
}

TEST(ApprovalRegistry, default_table_holds_256_challenges)
{
    ApprovalRegistry registry;
    std::vector<std::string> ids;
    // One more than the table holds, so exactly the first id is pushed out and the second
    // survives.
    for (int i = 0; i < 257; ++i)
        ids.push_back(issue(registry, std::to_string(i)).challenge_id);
    EXPECT_EQ(approve_pending_action(registry, ids[0]).error_text(), not_found);
    EXPECT_TRUE(approve_pending_action(registry, ids[1]).is_ok());
    EXPECT_TRUE(approve_pending_action(registry, ids[256]).is_ok());
}

TEST(ApprovalRegistry, a_poisoned_table_refuses_every_approval_and_dispatch)
{
    FakeClock clock;
    ApprovalRegistry registry(clock.options());
    auto challenge = issue(registry, "p");
    ASSERT_TRUE(approve_pending_action(registry, challenge.challenge_id).is_ok());

    // A failure inside the critical section leaves the table possibly torn.
    clock.fail = true;
    // Calls the registry directly and expects the clock's exception to reach the caller, not to be
    // turned into an error result.
    EXPECT_THROW((void)registry.approve(challenge.challenge_id), std::runtime_error);
    // The clock works again, so the refusals below come from the lasting poisoned state and not
    // from a second clock failure.
    clock.fail = false;

    EXPECT_EQ(approve_pending_action(registry, challenge.challenge_id).error_text(), "registry poisoned");
    EXPECT_EQ(registry.consume_if_approved(challenge.challenge_id, "p").error_text(), "registry poisoned");

    // A new challenge is still reported to the caller, but never kept.
    auto unstored = issue(registry, "q");
    EXPECT_EQ(unstored.prompt_sha256, sha256_hex("q"));
    EXPECT_FALSE(unstored.challenge_id.empty());
    EXPECT_EQ(approve_pending_action(registry, unstored.challenge_id).error_text(), "registry poisoned");
}

TEST(ApprovalRegistry, concurrent_decisions_and_approvals_lose_no_challenge)
{
    ApprovalRegistry registry;
    std::atomic<int> consumed { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads run. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                auto prompt = std::to_string(t) + ":" + std::to_string(i);
                // A thread consumes its challenge before it issues the next, so about eight are
                // live at a time, far below the 256 at which eviction would begin.
                auto id = issue(registry, prompt).challenge_id;
                if (approve_pending_action(registry, id).is_ok() && registry.consume_if_approved(id, prompt).is_ok())
                    ++consumed;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Eight threads with 25 prompts each; one lost challenge would make the count fall short.
    EXPECT_EQ(consumed.load(), 200);
}
