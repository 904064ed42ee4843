#include "pii/subject_index.h"

// Blocks of 32 bytes never cross a function boundary (their helpers are
// always inlined), so how one would be passed without AVX never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "pii/normalized_text.h"
#include "pii/regex.h"

#include <bit>
#include <cstring>
#include <string>

// The AVX2 blocks share the portable helpers, which pass 32-byte vectors
// by value; GCC inlines those into AVX2 code, clang refuses to, so clang
// builds only the portable blocks.
#if defined(__x86_64__) && !defined(__clang__)
#    define DOVOZ_PII_AVX2_BLOCKS 1
#endif
#if defined(__SSE2__)
#    include <immintrin.h>
#endif

namespace dovoz::pii {

namespace {

constexpr bool is_capital(unsigned char c) { return c >= 'A' && c <= 'Z'; }

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
}

} // namespace

Result<CharacterTables> CharacterTables::from_engine()
{
    auto digit = TRY(Pattern::compile(R"(\d)"));
    auto space = TRY(Pattern::compile(R"(\s)", { .dot_all = false, .anchored = true }));
    auto matcher = TRY(Matcher::create());
    std::string all;
    all.reserve(4 * digit_table_end);
    for (char32_t c = 0x80; c < digit_table_end; ++c) {
        if (c < 0xD800 || c > 0xDFFF)
            append_utf8(all, c);
    }
    CharacterTables tables;
    tables.m_digits.assign(digit_table_end / 64, 0);
    auto mark_digit = [&](char32_t c) { tables.m_digits[c / 64] |= std::uint64_t { 1 } << (c % 64); };
    for (char32_t c = '0'; c <= '9'; ++c)
        mark_digit(c);
    for (std::size_t position = 0;;) {
        auto match = TRY(matcher.find(digit, all, position));
        if (!match)
            break;
        mark_digit(decode_utf8(std::string_view(all).substr(match->start)).code_point);
        position = match->end;
    }

    // A lead byte and the byte after it fix a block of 64 code points (4096
    // for four-byte characters). The blocks that hold any digit share out
    // eight bits by lead byte, so that a lead that holds none never passes:
    // one bit for the rare four-byte characters, and the others in turn for
    // the leads of shorter ones.
    std::array<int, 256> bit_of_lead;
    bit_of_lead.fill(-1);
    int leads_seen = 0;
    for (unsigned lead = 0xC2; lead <= 0xF4; ++lead) {
        for (unsigned second = 0x80; second <= 0xBF; ++second) {
            char32_t first_code_point;
            char32_t block_length;
            if (lead < 0xE0) {
                first_code_point = ((lead & 0x1F) << 6) | (second & 0x3F);
                block_length = 1;
            } else if (lead < 0xF0) {
                first_code_point = ((lead & 0x0F) << 12) | ((second & 0x3F) << 6);
                block_length = 64;
            } else {
                first_code_point = ((lead & 0x07) << 18) | ((second & 0x3F) << 12);
                block_length = 4096;
            }
            bool holds_digit = false;
            for (char32_t c = first_code_point; c < first_code_point + block_length && !holds_digit; ++c)
                holds_digit = tables.may_be_digit(c);
            if (!holds_digit)
                continue;
            if (bit_of_lead[lead] < 0)
                bit_of_lead[lead] = lead >= 0xF0 ? 7 : leads_seen++ % 7;
            auto bit = static_cast<std::uint8_t>(1u << bit_of_lead[lead]);
            auto& halves = tables.m_digit_starts;
            halves.lead_low[lead & 0x0F] |= bit;
            halves.lead_high[lead >> 4] |= bit;
            halves.second_low[second & 0x0F] |= bit;
            halves.second_high[second >> 4] |= bit;
        }
    }

    for (unsigned char c = 0; c < 0x80; ++c) {
        std::string one(1, static_cast<char>(c));
        tables.m_ascii_space[c] = TRY(matcher.find(space, one, 0)).has_value();
    }
    return tables;
}

namespace {

// Thirty-two bytes in a GCC and Clang vector, which both compilers turn
// into pairs of SSE2 or NEON instructions, or AVX2 ones where the index
// pass is built for it.
using ByteBlock = std::uint8_t __attribute__((vector_size(32)));
using HalfBlock = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t block_size = sizeof(ByteBlock);
// A block's events depend on one byte before it and three after it.
constexpr std::size_t bytes_before = 1;
constexpr std::size_t bytes_after = 3;

[[gnu::always_inline]] inline ByteBlock load_block(unsigned char const* bytes)
{
    ByteBlock block;
    std::memcpy(&block, bytes, sizeof block);
    return block;
}

// Every byte value spread over a block, built at run time and read from
// memory: left to itself the compiler rebuilds each constant with broadcast
// instructions in every round, which costs more than the tests themselves.
struct Splats {
    alignas(block_size) std::uint8_t of_byte[256][block_size];

    Splats()
    {
        for (unsigned c = 0; c < 256; ++c)
            std::memset(of_byte[c], static_cast<int>(c), block_size);
    }
    [[gnu::always_inline]] ByteBlock operator()(std::uint8_t c) const { return load_block(of_byte[c]); }
};

[[gnu::always_inline]] inline ByteBlock equal(ByteBlock block, ByteBlock value)
{
    return reinterpret_cast<ByteBlock>(block == value);
}

using SignedBlock = std::int8_t __attribute__((vector_size(sizeof(ByteBlock))));

// An unsigned range test as one signed comparison: the range is moved to
// the bottom of the signed bytes.
[[gnu::always_inline]] inline ByteBlock in_range(ByteBlock block, std::uint8_t low, std::uint8_t high, Splats const& k)
{
    auto moved = reinterpret_cast<SignedBlock>(block + k(static_cast<std::uint8_t>(0x80 - low)));
    auto limit = reinterpret_cast<SignedBlock>(k(static_cast<std::uint8_t>(0x80 + high - low + 1)));
    return reinterpret_cast<ByteBlock>(moved < limit);
}

[[gnu::always_inline]] inline ByteBlock not_ascii(ByteBlock block)
{
    return reinterpret_cast<ByteBlock>(reinterpret_cast<SignedBlock>(block) < 0);
}

// One bit per lane (bit 0 for byte 0); every lane is 0x00 or 0xFF.
[[gnu::always_inline]] inline std::uint32_t lane_bits(ByteBlock lanes)
{
    HalfBlock halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
#if defined(__SSE2__)
    return static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(halves[0])))
        | static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(halves[1]))) << 16;
#else
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < block_size; ++i)
        bits |= static_cast<std::uint32_t>(halves[i / 16][i % 16] & 1) << i;
    return bits;
#endif
}

// The events of one block, one bit per byte and kind, exactly as the
// rule finders need them apart from the checks that look further away
// (the length of a capital run, whether a lead byte starts a digit).
struct BlockEvents {
    std::uint32_t numbers { 0 };
    std::uint32_t leads { 0 };
    std::uint32_t capitals { 0 };
    std::uint32_t keys { 0 };
    std::uint32_t tokens { 0 };
    std::uint32_t passwords { 0 };
};

// Word starts are found from the byte before; each literal that a rule
// needs at a word start is found from its first two bytes, as one of eight
// groups: the key prefixes by their first two letters (sk, gh and gi, vs,
// xo, AI and AK), "ey" of a token, and "pa" and "pw" of the password words
// in any case. A group byte holds one bit per group.
constexpr std::uint8_t key_groups = 0x1F;
constexpr std::uint8_t token_group = 0x20;
constexpr std::uint8_t password_groups = 0xC0;

[[gnu::always_inline]] inline ByteBlock word_starts(ByteBlock before, Splats const& k)
{
    return ~(in_range(before | k(0x20), 'a', 'z', k) | in_range(before, '0', '9', k) | equal(before, k('_')));
}

[[gnu::always_inline]] inline ByteBlock pair_groups_by_comparing(ByteBlock current, ByteBlock next, Splats const& k)
{
    auto keys = (equal(current, k('s')) & equal(next, k('k')))
        | (equal(current, k('g')) & (equal(next, k('h')) | equal(next, k('i'))))
        | (equal(current, k('v')) & equal(next, k('s'))) | (equal(current, k('x')) & equal(next, k('o')))
        | (equal(current, k('A')) & (equal(next, k('I')) | equal(next, k('K'))));
    auto token = equal(current, k('e')) & equal(next, k('y'));
    auto folded_next = next | k(0x20);
    auto password = equal(current | k(0x20), k('p')) & (equal(folded_next, k('a')) | equal(folded_next, k('w')));
    return (keys & k(0x01)) | (token & k(token_group)) | (password & k(0x40));
}

#if defined(DOVOZ_PII_AVX2_BLOCKS)
// The same with four table lookups (the technique of Hyperscan's Teddy):
// a byte belongs to a group's first (or second) letters when both its low
// and its high half-byte do, which holds exactly because every group's
// letters are all combinations of their half-bytes.
constexpr CharacterTables::HalfByteTables make_pair_group_tables()
{
    struct Group {
        std::string_view first;
        std::string_view second;
    };
    constexpr Group groups[8] = { { "s", "k" }, { "g", "hi" }, { "v", "s" }, { "x", "o" }, { "A", "IK" }, { "e", "y" },
        { "pP", "aA" }, { "pP", "wW" } };
    CharacterTables::HalfByteTables tables;
    for (unsigned g = 0; g < 8; ++g) {
        auto bit = static_cast<std::uint8_t>(1u << g);
        for (unsigned char c : groups[g].first) {
            tables.lead_low[c & 0x0F] |= bit;
            tables.lead_high[c >> 4] |= bit;
        }
        for (unsigned char c : groups[g].second) {
            tables.second_low[c & 0x0F] |= bit;
            tables.second_high[c >> 4] |= bit;
        }
    }
    return tables;
}

constexpr CharacterTables::HalfByteTables pair_group_tables = make_pair_group_tables();

__attribute__((target("avx2"), always_inline)) inline __m256i table_lookup(std::array<std::uint8_t, 16> const& table,
    __m256i nibbles)
{
    __m128i half;
    std::memcpy(&half, table.data(), sizeof half);
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(half), nibbles);
}

// At each byte, the bits that the tables hold for all four halves of that
// byte and the next.
__attribute__((target("avx2"), always_inline)) inline __m256i shared_bits(ByteBlock current, ByteBlock next,
    CharacterTables::HalfByteTables const& tables)
{
    auto const low_mask = _mm256_set1_epi8(0x0F);
    auto c = reinterpret_cast<__m256i>(current);
    auto n = reinterpret_cast<__m256i>(next);
    auto first = _mm256_and_si256(table_lookup(tables.lead_low, _mm256_and_si256(c, low_mask)),
        table_lookup(tables.lead_high, _mm256_and_si256(_mm256_srli_epi16(c, 4), low_mask)));
    auto second = _mm256_and_si256(table_lookup(tables.second_low, _mm256_and_si256(n, low_mask)),
        table_lookup(tables.second_high, _mm256_and_si256(_mm256_srli_epi16(n, 4), low_mask)));
    return _mm256_and_si256(first, second);
}

__attribute__((target("avx2"), always_inline)) inline ByteBlock pair_groups_by_lookup(ByteBlock current, ByteBlock next)
{
    return reinterpret_cast<ByteBlock>(shared_bits(current, next, pair_group_tables));
}

// 0xFF at each byte that may lead a digit (only lead bytes can).
__attribute__((target("avx2"), always_inline)) inline ByteBlock digit_lead_bytes(ByteBlock current, ByteBlock next,
    CharacterTables::HalfByteTables const& tables)
{
    auto none = _mm256_cmpeq_epi8(shared_bits(current, next, tables), _mm256_setzero_si256());
    return reinterpret_cast<ByteBlock>(_mm256_xor_si256(none, _mm256_set1_epi8(-1)));
}
#endif

// The events of the block at bytes, given its pair groups and the lead
// bytes of characters that may be digits (a few more do no harm); reads bytes[-1]
// to bytes[block_size + 2]. Most blocks of most texts raise nothing, so a
// first test settles that from the word-start pairs and a rough look at
// digits and capitals; only blocks that pass it get the rest.
[[gnu::always_inline]] inline bool block_events(unsigned char const* bytes, ByteBlock groups, ByteBlock digit_leads,
    Splats const& k, BlockEvents& events)
{
    auto before = load_block(bytes - 1);
    auto current = load_block(bytes);
    auto next = load_block(bytes + 1);
    auto second = load_block(bytes + 2);
    auto is_digit = [&](ByteBlock block) __attribute__((always_inline)) { return in_range(block, '0', '9', k); };
    auto is_capital = [&](ByteBlock block) __attribute__((always_inline)) { return in_range(block, 'A', 'Z', k); };
    auto any = [&](ByteBlock block) __attribute__((always_inline)) { return ~equal(block, k(0)); };

    auto word_start = word_starts(before, k);
    auto current_digit = is_digit(current);
    auto current_capital = is_capital(current);
    auto next_capital = is_capital(next);
    auto rough = (word_start & any(groups)) | current_digit | equal(current, k('+')) | not_ascii(current)
        | (current_capital & next_capital);
    if (lane_bits(rough) == 0)
        return false;

    auto before_digit = is_digit(before);
    // A digit that a second one follows, at once or after one separator (no
    // numeric rule matches less), or a "+91"; and lead bytes of characters
    // that may be digits. None with an ASCII digit before it.
    auto digit_follows = is_digit(next) | not_ascii(next)
        | ((equal(next, k(' ')) | equal(next, k('-'))) & (is_digit(second) | not_ascii(second)));
    auto plus_91 = equal(current, k('+')) & equal(next, k('9')) & equal(second, k('1'));
    auto numbers = ((current_digit & digit_follows) | plus_91) & ~before_digit;
    auto leads = digit_leads & ~before_digit;
    // The start of a run of four or more capitals at a word start (PAN,
    // IFSC) or after a digit (GSTIN).
    auto capitals = current_capital & ~is_capital(before) & (word_start | before_digit) & next_capital
        & is_capital(second) & is_capital(load_block(bytes + 3));
    auto keys = word_start & any(groups & k(key_groups));
    auto tokens = word_start & any(groups & k(token_group)) & equal(second, k('J'));
    auto passwords = word_start & any(groups & k(password_groups));
    events = { lane_bits(numbers), lane_bits(leads), lane_bits(capitals), lane_bits(keys), lane_bits(tokens),
        lane_bits(passwords) };
    return true;
}

// The blocks from start on that lie wholly inside the text with their
// neighbours; returns where they end.
template<typename Record>
std::size_t index_inner_blocks(unsigned char const* bytes, std::size_t start, std::size_t size, Splats const& k,
    Record& record)
{
    auto i = start;
    for (; i + block_size + bytes_after <= size; i += block_size) {
        BlockEvents events;
        auto current = load_block(bytes + i);
        auto groups = pair_groups_by_comparing(current, load_block(bytes + i + 1), k);
        if (block_events(bytes + i, groups, in_range(current, 0xC2, 0xF4, k), k, events))
            record(i, events);
    }
    return i;
}

#if defined(DOVOZ_PII_AVX2_BLOCKS)
template<typename Record>
__attribute__((target("avx2"))) std::size_t index_inner_blocks_avx2(unsigned char const* bytes, std::size_t start,
    std::size_t size, CharacterTables::HalfByteTables const& digit_starts, Splats const& k, Record& record)
{
    auto i = start;
    for (; i + block_size + bytes_after <= size; i += block_size) {
        BlockEvents events;
        auto current = load_block(bytes + i);
        auto next = load_block(bytes + i + 1);
        auto groups = pair_groups_by_lookup(current, next);
        // Most characters outside ASCII are letters, so their first two
        // bytes rule them out here rather than one by one.
        ByteBlock digit_leads {};
        if (lane_bits(not_ascii(current)) != 0)
            digit_leads = digit_lead_bytes(current, next, digit_starts);
        if (block_events(bytes + i, groups, digit_leads, k, events))
            record(i, events);
    }
    return i;
}
#endif

template<typename Visit>
void for_each_bit(std::uint32_t bits, std::size_t base, Visit visit)
{
    while (bits != 0) {
        visit(base + static_cast<std::size_t>(std::countr_zero(bits)));
        bits &= bits - 1;
    }
}

void index_blocks(std::string_view subject, CharacterTables const& tables, Splats const& splats,
    [[maybe_unused]] BlockInstructions instructions, SubjectIndex& index)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(subject.data());
    auto const size = subject.size();
    auto capital_at = [&](std::size_t i) { return i < size && is_capital(bytes[i]); };

    auto record = [&](std::size_t base, BlockEvents const& events) {
        // Number starts go in order, so ASCII ones and the others are merged.
        auto ascii = events.numbers;
        for_each_bit(events.leads, base, [&](std::size_t i) {
            for (; ascii != 0 && base + static_cast<std::size_t>(std::countr_zero(ascii)) < i; ascii &= ascii - 1)
                index.number_starts.push_back(base + static_cast<std::size_t>(std::countr_zero(ascii)));
            // Valid UTF-8, so a lead byte has its continuation bytes.
            if (tables.may_be_digit(decode_utf8(subject.substr(i)).code_point))
                index.number_starts.push_back(i);
        });
        for_each_bit(ascii, base, [&](std::size_t i) { index.number_starts.push_back(i); });
        for_each_bit(events.capitals, base, [&](std::size_t i) {
            if (!capital_at(i + 4))
                index.capital_runs.push_back({ i, 4 });
            else if (!capital_at(i + 5))
                index.capital_runs.push_back({ i, 5 });
        });
        for_each_bit(events.keys, base, [&](std::size_t i) { index.key_starts.push_back(i); });
        for_each_bit(events.tokens, base, [&](std::size_t i) { index.token_starts.push_back(i); });
        for_each_bit(events.passwords, base, [&](std::size_t i) { index.password_starts.push_back(i); });
    };
    // The first and the last blocks read their neighbours from a copy with
    // zeros beyond the text, which count as neither word nor digit.
    auto record_padded = [&](std::size_t i) {
        unsigned char padded[bytes_before + block_size + bytes_after] {};
        if (i > 0)
            padded[0] = bytes[i - 1];
        std::memcpy(padded + bytes_before, bytes + i, std::min(size - i, block_size + bytes_after));
        auto const* block = padded + bytes_before;
        BlockEvents events;
        auto current = load_block(block);
        auto groups = pair_groups_by_comparing(current, load_block(block + 1), splats);
        if (!block_events(block, groups, in_range(current, 0xC2, 0xF4, splats), splats, events))
            return;
        if (size - i < block_size) {
            auto inside = (std::uint32_t { 1 } << (size - i)) - 1;
            events = { events.numbers & inside, events.leads & inside, events.capitals & inside, events.keys & inside,
                events.tokens & inside, events.passwords & inside };
        }
        record(i, events);
    };

    if (size == 0)
        return;
    record_padded(0);
    std::size_t i = block_size;
#if defined(DOVOZ_PII_AVX2_BLOCKS)
    // Where the processor has AVX2, its table lookups find the pairs in a
    // few steps.
    static bool const has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2 && instructions == BlockInstructions::fastest)
        i = index_inner_blocks_avx2(bytes, i, size, tables.digit_starts(), splats, record);
#endif
    i = index_inner_blocks(bytes, i, size, splats, record);
    for (; i < size; i += block_size)
        record_padded(i);
}

} // namespace

SubjectIndex index_subject(std::string_view subject, CharacterTables const& tables, BlockInstructions instructions)
{
    SubjectIndex index;
    index.subject = subject;
    static Splats const splats;
    index_blocks(subject, tables, splats, instructions, index);
    return index;
}

} // namespace dovoz::pii
