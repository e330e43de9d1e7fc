/*
 * Checks the ordering that lists objects with parents ahead of their children. Ids are taken by
 * their "order" number and then by id, and an id whose parent has not been listed yet brings its
 * ancestors out first. A loop of parents yields an error instead of a list. The table goes through
 * ordered(), which turns either outcome into one string, while the comparison and a very long
 * chain are tested directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/runtime_core/hierarchy.h"

namespace corvalen::runtime_core {
namespace {

constexpr const char* kCycle = "オブジェクトの親子関係が循環しています。";

Json parse(std::string_view text) {
    auto v = parse_json_value(text);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : Json();
}

std::string ordered(const char* json) {
    auto r = order_hierarchy(parse(json));
    // The error text takes the place of the list, so one expected string per case covers success
    // and failure.
    if (!r) return r.error().message;
    std::string out;
    for (const auto& id : *r) out += (out.empty() ? "" : " ") + id;
    return out;
}

TEST(Hierarchy, OrderCases) {
    struct Case {
        const char* objects;
        const char* order;
    };
    // An order that is missing or not a number counts as 0, as does an entry that is not an
    // object, and −0.0 ties with 0; ties go by id. A parent_id that is unknown or not a string
    // leaves the object a root. The largest unsigned 64-bit order must sort last: read as a signed
    // −1 it would give "k i j" instead of "k j i". An object that merely hangs below a loop, such
    // as d, also ends in the error.
    const Case cases[] = {
        {R"({})", ""},
        {R"({"a": {"order": 2}, "b": {"order": 1}})", "b a"},
        {R"({"b": {}, "a": {}})", "a b"},
        {R"({"b": {"order": "1"}, "a": {"order": "2"}})", "a b"},
        {R"({"zero": {"order": 0}, "none": {}, "neg": {"order": -0.0}})", "neg none zero"},
        {R"({"c": {"order": 1, "parent_id": "p"}, "p": {"order": 5}})", "p c"},
        {R"({"c": {"order": 0, "parent_id": "b"}, "b": {"order": 9, "parent_id": "a"}, "a": {"order": 5},
             "x": {"order": 1}})",
         "a b c x"},
        {R"({"a": {"order": 3, "parent_id": "missing"}, "b": {"order": 2, "parent_id": 7}})", "b a"},
        {R"({"a": {"parent_id": "b"}, "b": {"parent_id": "a"}})", kCycle},
        {R"({"a": {"parent_id": "a"}})", kCycle},
        {R"({"d": {"order": -1, "parent_id": "a"}, "a": {"parent_id": "b"}, "b": {"parent_id": "a"}})", kCycle},
        {R"({"b": {"order": 9007199254740993}, "a": {"order": 9007199254740992}})", "a b"},
        {R"({"k": {"order": -5}, "j": {"order": 1.5}, "i": {"order": 18446744073709551615}})", "k j i"},
        {R"({"x": 3, "y": {"order": -1}, "z": [1]})", "y x z"},
        {R"({"root": {}, "a": {"parent_id": "root", "order": 2}, "b": {"parent_id": "root", "order": 1},
             "a1": {"parent_id": "a"}})",
         // a1 sorts first (order 0, "a1" < "root") and pulls a and root forward.
         "root a a1 b"},
    };
    for (const auto& c : cases) EXPECT_EQ(ordered(c.objects), c.order) << c.objects;
}

TEST(Hierarchy, NonObjectInputHasNoIds) {
    EXPECT_EQ(ordered("[]"), "");
    EXPECT_EQ(ordered("null"), "");
}

TEST(Hierarchy, Comparison) {
    const Json objects = parse(R"({"a": {"order": 1}, "b": {"order": 1}, "c": {"order": -0.0}, "d": {},
                                   "ab": {"order": 1}})");
    EXPECT_TRUE(compare_hierarchy_order(objects, "a", "b"));
    EXPECT_FALSE(compare_hierarchy_order(objects, "b", "a"));
    // With equal orders an id sorts before a longer one that it begins.
    EXPECT_TRUE(compare_hierarchy_order(objects, "a", "ab"));
    EXPECT_TRUE(compare_hierarchy_order(objects, "c", "d"));
    EXPECT_TRUE(compare_hierarchy_order(objects, "d", "a"));
    // An element never precedes itself; sorting algorithms require this strictness of their
    // comparison.
    EXPECT_FALSE(compare_hierarchy_order(objects, "a", "a"));
}

TEST(Hierarchy, DeepChainEmitsParentsFirst) {
    Json objects = Json::object();
    constexpr int kDepth = 10000;
    for (int i = 0; i < kDepth; ++i) {
        // Orders fall with depth: n0 gets 10000 and n9999 gets 1. The deepest object therefore
        // sorts first, and its whole chain of 9,999 ancestors must come out ahead of it.
        Json o = {{"order", kDepth - i}};
        if (i > 0) o["parent_id"] = "n" + std::to_string(i - 1);
        objects["n" + std::to_string(i)] = o;
    }
    auto r = order_hierarchy(objects);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), static_cast<std::size_t>(kDepth));
    for (int i = 0; i < kDepth; ++i) ASSERT_EQ((*r)[i], "n" + std::to_string(i));

    // Closes the chain into a single loop of 10,000 objects, leaving no root.
    objects["n0"]["parent_id"] = "n" + std::to_string(kDepth - 1);
    EXPECT_EQ(order_hierarchy(objects).error().message, kCycle);
}

}  // namespace
}  // namespace corvalen::runtime_core
