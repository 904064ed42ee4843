/*
 * Checks that index_subject lists each kind of start at the right byte offset, and that the
 * instructions it picks by default give the same index as the portable ones. The first test plants
 * one probe at a known offset, so it can test the answer itself. The second uses generated text,
 * for which no answer is known, and only compares the two indexes. Both share one set of tables
 * and the same field-by-field comparison.
 */
#include "pii/subject_index.h"

#include "pii/normalized_text.h"
#include "support/pii/text_generator.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dovoz;
using dovoz::pii::BlockInstructions;
using dovoz::pii::CharacterTables;
using dovoz::pii::SubjectIndex;

namespace {

// Built on the first call and kept for the rest of the run, so the many index_subject calls share
// one set.
CharacterTables const& tables()
{
    static auto const built = CharacterTables::from_engine().release_value();
    return built;
}

// The size check has to be an ASSERT: it leaves this helper at once, so the loop cannot read past
// the end of b.capital_runs. The caller still carries on after such a failure.
void expect_same_index(SubjectIndex const& a, SubjectIndex const& b, std::string const& label)
{
    EXPECT_EQ(a.number_starts, b.number_starts) << label;
    ASSERT_EQ(a.capital_runs.size(), b.capital_runs.size()) << label;
    for (std::size_t i = 0; i < a.capital_runs.size(); ++i) {
        EXPECT_EQ(a.capital_runs[i].start, b.capital_runs[i].start) << label;
        EXPECT_EQ(a.capital_runs[i].length, b.capital_runs[i].length) << label;
    }
    EXPECT_EQ(a.key_starts, b.key_starts) << label;
    EXPECT_EQ(a.token_starts, b.token_starts) << label;
    EXPECT_EQ(a.password_starts, b.password_starts) << label;
}

bool lists(std::vector<std::size_t> const& starts, std::size_t at)
{
    return std::find(starts.begin(), starts.end(), at) != starts.end();
}

} // namespace

// Each kind of start, shifted through every place in and around a block,
// with text on both sides or at either end of the text.
TEST(PiiSubjectIndex, finds_each_kind_of_start_wherever_it_falls_in_a_block)
{
    struct Probe {
        std::string text;
        // A pointer to member lets one loop look into a different list for each probe.
        std::vector<std::size_t> SubjectIndex::*starts; // Null for a capital run.
    };
    Probe const probes[] = {
        { "4111 1111", &SubjectIndex::number_starts },
        { "+919876543210", &SubjectIndex::number_starts },
        { "\u0664\u0665", &SubjectIndex::number_starts },
        { "sk-abcdefgh", &SubjectIndex::key_starts },
        { "AKIA1234", &SubjectIndex::key_starts },
        { "eyJhbGci", &SubjectIndex::token_starts },
        { "Passwd:", &SubjectIndex::password_starts },
        { "ABCDE1234F", nullptr },
    };
    for (auto const& probe : probes) {
        for (std::size_t shift = 0; shift <= 70; ++shift) {
            // The empty tail puts the probe at the very end of the text, where the scan has no
            // further bytes to look at.
            for (std::string after : { "", " tail of the text" }) {
                auto text = std::string(shift, ' ') + probe.text + after;
                auto label = probe.text + " at " + std::to_string(shift) + (after.empty() ? " (end)" : "");
                auto fastest = pii::index_subject(text, tables());
                auto portable = pii::index_subject(text, tables(), BlockInstructions::portable);
                expect_same_index(fastest, portable, label);
                if (probe.starts) {
                    // The padding is one-byte spaces, so the shift is also the byte offset of the
                    // probe. Only its presence is checked, since other starts may be listed too.
                    EXPECT_TRUE(lists(fastest.*probe.starts, shift)) << label;
                } else {
                    // "ABCDE1234F" has to give a single run of five, A to E; the lone F after the
                    // digits must not add a second one.
                    ASSERT_EQ(fastest.capital_runs.size(), 1u) << label;
                    EXPECT_EQ(fastest.capital_runs[0].start, shift) << label;
                    EXPECT_EQ(fastest.capital_runs[0].length, 5u) << label;
                }
            }
        }
    }
}

TEST(PiiSubjectIndex, portable_blocks_give_the_same_index_on_generated_text)
{
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        auto input = test_support::generate_pii_text(seed, 40);
        auto normalized = pii::NormalizedText::create(input).release_value();
        auto subject = normalized.text();
        expect_same_index(pii::index_subject(subject, tables()),
            pii::index_subject(subject, tables(), BlockInstructions::portable), "seed " + std::to_string(seed));
        // Stops at the first seed that fails, so its label is not buried under reports from later
        // seeds.
        if (::testing::Test::HasFailure())
            return;
    }
}
