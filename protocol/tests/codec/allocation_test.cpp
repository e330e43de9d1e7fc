// Key identification and tag dispatch allocate nothing when they succeed:
// they run for every key and every tag of every request. This file replaces
// the global allocation functions of the test binary with counting ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "codec/test_support.h"
#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/documents.h"
#include "corvalen/protocol/unit_enums.h"
#include "corvalen/protocol/value_records.h"

namespace {
// Counts calls to the allocation functions replaced below, for the whole test binary and from
// whatever thread. It is atomic for that reason, and relaxed increments are enough because nothing
// but the total is read from it.
std::atomic<long> g_allocations{0};

// Backs the throwing forms, which must return a usable pointer or throw. A size of zero becomes
// one byte, since malloc(0) may return null and that would be taken for exhausted memory.
void* counted_allocation(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
// The nothrow forms count for themselves instead of calling counted_allocation: an exception
// leaving a noexcept function would end the process, and their callers expect null on failure.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
// Each replaced form of new takes its memory from malloc, so each form of delete has to give it
// back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace corvalen::protocol {
namespace {

using testing::parse;

// Allocations made while `fn` runs.
template <class Fn>
long allocations_during(Fn&& fn) {
    // The counter is never reset. The result is a difference, so allocations made earlier by the
    // test framework or by parsing don't show in it.
    const long before = g_allocations.load();
    fn();
    return g_allocations.load() - before;
}

struct Lenient {
    std::optional<std::string> text;
    std::optional<bool> flag;
};
constexpr auto kLenient = record<Lenient>("Lenient", field<kind::Text>("text", &Lenient::text),
                                          field<kind::Boolean>("flag", &Lenient::flag));
constexpr auto kStrict = kLenient.refusing_unknown_keys();

struct Choice {
    std::size_t index = 0;
};
ReadResult<Choice> first(const InputValue&) { return Choice{0}; }
// Packs two facts into one number: the units digit says that the second reader ran, and the tens
// say how many entries or elements it was handed once the tag was taken out.
ReadResult<Choice> second(const InputValue& v) {
    // Reading the payload view's entries allocates nothing either.
    const std::size_t n = v.kind() == ValueKind::Object ? v.entry_count() : v.size();
    return Choice{1 + n * 10};
}
// Names and readers are paired by position, so "one.second" or the array tag 1 selects `second`.
constexpr TaggedUnionLayout<Choice, 2> kChoice{"Choice", "type", make_name_table("one.first", "one.second"),
                                             {&first, &second}};

// Guards the tests below: if the counting operators were not in use, their expected zeros would
// hold without proving anything.
TEST(Allocation, CountingWorks) {
    EXPECT_GE(allocations_during([] { auto p = std::make_unique<int>(1); }), 1);
}

TEST(Allocation, KeyIdentificationAllocatesNothing) {
    long n = allocations_during([] {
        // For a lenient layout an undeclared key is a success that holds no index, so "other", the
        // empty key and the long one count as successes too.
        for (std::string_view key : {"text", "flag", "other", "", "a_key_well_beyond_thirty_two_bytes_long"}) {
            auto id = kLenient.identify(key);
            ASSERT_TRUE(id.has_value());
        }
        ASSERT_TRUE(kStrict.identify("flag").has_value());
    });
    EXPECT_EQ(n, 0);
    // A refusal builds its message, and may allocate.
    EXPECT_FALSE(kStrict.identify("other").has_value());
}

TEST(Allocation, TagDispatchAllocatesNothing) {
    // The inputs are parsed outside the measured function because building JSON values allocates.
    const Json object = parse(R"({"a": 1, "type": "one.second", "z": [1]})");
    const Json array = parse(R"([1, true])");
    const Json scope = parse(R"({"gm": {}})");
    const Json audience = parse(R"({"include_gm": true, "scope": "gm"})");
    long n = allocations_during([&] {
        auto c = read_tagged_union(InputValue::buffered(object), kChoice);
        ASSERT_TRUE(c.has_value());
        // Three members less "type" leave two entries, so 1 + 2 * 10 = 21. The tag stands between
        // two others here, so it can't be found by looking at the first member alone.
        EXPECT_EQ(c->index, 21u);
        auto d = read_tagged_union(InputValue::buffered(array), kChoice);
        ASSERT_TRUE(d.has_value());
        // The leading 1 is the tag by index and `true` is the one element left: 1 + 1 * 10 = 11.
        EXPECT_EQ(d->index, 11u);
        EXPECT_TRUE(identify_voice_mode_variant("proximity").has_value());
        EXPECT_TRUE(read_role_enum(InputValue::buffered(scope)).has_value());
        EXPECT_TRUE(read_audience(InputValue::buffered(audience)).has_value());
    });
    EXPECT_EQ(n, 0);
}

TEST(Allocation, ReadingATransformAllocatesNothing) {
    const Json t = parse(R"({"position": [1, 2, 3], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1], "x": "y"})");
    long n = allocations_during([&] { EXPECT_TRUE(read_transform(InputValue::buffered(t)).has_value()); });
    EXPECT_EQ(n, 0);
}

// The session command check walks the value in place: a large member that no
// reader names costs nothing, so checks stay cheap whatever a client sends.
TEST(Allocation, SessionCommandCheckCopiesNoIgnoredMember) {
    const Json plain =
        parse(R"({"operation_id":"op","expected_epoch":1,"type":"chat.send","payload":{"text":"hi"}})");
    Json padded = plain;
    Json junk = Json::array();
    // Each string of 64 characters needs heap memory of its own, so copying either junk array
    // would cost more than a thousand allocations.
    for (int i = 0; i < 1000; ++i) junk.push_back(Json{{"k", std::string(64, 'x')}});
    padded["junk"] = junk;
    padded["payload"]["ignored"] = junk;
    const long base = allocations_during([&] { EXPECT_TRUE(session_command_from_value(plain)); });
    const long with_junk = allocations_during([&] { EXPECT_TRUE(session_command_from_value(padded)); });
    // The small allowance lets a fixed cost differ between the two runs, while a copy of the junk
    // would exceed it by far.
    EXPECT_LE(with_junk, base + 2);
}

}  // namespace
}  // namespace corvalen::protocol
