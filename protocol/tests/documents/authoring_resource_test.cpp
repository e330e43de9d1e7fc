/*
 * Checks how a JSON object becomes an AuthoringResource, a record in which no key is required and
 * keys that match no field are collected in `extra`. Two entry points are compared:
 * read_authoring_resource_value takes parsed JSON on the direct path, and read_authoring_resource
 * takes an InputValue, here a buffered one. Both reject an array in place of the object, but the
 * buffered path also accepts an index where a variant tag is expected. Failures are compared by
 * their exact message text.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/test_support.h"
#include "corvalen/protocol/authoring_resource.h"
#include "payloads/payload_test_support.h"

namespace corvalen::protocol {
namespace {

using testing::Case;
using testing::outcome;
using testing::parse;

// Reduces a direct read to one string, `ok` or the error message, so that the tables below can
// compare successes and failures alike.
std::string read_direct(std::string_view json) { return outcome(read_authoring_resource_value(parse(json))); }

TEST(AuthoringResource, EmptyObjectHasNothing) {
    auto r = read_authoring_resource_value(parse("{}"));
    ASSERT_TRUE(r.has_value());
    // Equality with a default-constructed record shows that absent keys leave their fields
    // untouched.
    EXPECT_EQ(*r, AuthoringResource{});
    EXPECT_TRUE(json_equal(r->extra, Json::object()));
}

TEST(AuthoringResource, HandoutEntryKeepsItsOwnKeysInExtra) {
    auto r = read_authoring_resource_value(parse(
        R"({"id": "h1", "title": "地図", "body": "# 北", "asset_ids": [], "audience": {"scope": "gm"}, "order": 0,)"
        R"( "Title": "x", "note": null})"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->id, "h1");
    EXPECT_EQ(r->title, "地図");
    EXPECT_EQ(r->body, "# 北");
    ASSERT_TRUE(r->audience.has_value());
    EXPECT_EQ(r->audience->scope, AudienceScope::Gm);
    // An order of 0 must still count as present; a reader that treated zero as absent would fail
    // here. The presence check is fatal because dereferencing an empty optional is undefined.
    ASSERT_TRUE(r->order.has_value());
    EXPECT_EQ(*r->order, 0.0);
    EXPECT_FALSE(r->name || r->actions || r->enter_actions || r->source);
    // A key differing only in case is no field; an extra null stays.
    EXPECT_TRUE(json_equal(r->extra, parse(R"({"Title": "x", "asset_ids": [], "note": null})")));
}

TEST(AuthoringResource, ActionsAndEnterActions) {
    auto r = read_authoring_resource_value(parse(
        R"({"actions": [{"type": "state.set", "scope": "scene", "key": "door", "value": true}],)"
        R"( "enter_actions": [{"type": "presentation.show", "text": "ようこそ"}], "trigger": {"kind": "enter"}})"));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_TRUE(r->actions.has_value());
    ASSERT_EQ(r->actions->size(), 1u);
    EXPECT_EQ((*r->actions)[0].type, ActionType::StateSet);
    ASSERT_TRUE(r->enter_actions.has_value());
    ASSERT_EQ(r->enter_actions->size(), 1u);
    // `enter_actions` was consumed as a field, so `trigger` is what remains for `extra`, with its
    // nested object intact.
    EXPECT_TRUE(json_equal(r->extra, parse(R"({"trigger": {"kind": "enter"}})")));
}

TEST(AuthoringResource, DirectPathErrors) {
    // Null is accepted for the optional fields tried here, and integer 3 is accepted for the f64
    // `order`, while the string "3" is not converted. In the last row `actions` sorts before
    // `body`, so the message names integer 2 although `body` was written first.
    const Case cases[] = {
        {R"({"title": null})", "ok"},
        {R"({"order": "3"})", "invalid type: string \"3\", expected f64"},
        {R"({"order": 3})", "ok"},
        {R"({"title": 3})", "invalid type: integer `3`, expected a string"},
        {R"({"source": []})", "invalid type: sequence, expected a string"},
        {R"({"actions": {}})", "invalid type: map, expected a sequence"},
        {R"({"enter_actions": "x"})", "invalid type: string \"x\", expected a sequence"},
        {R"({"enter_actions": [{"type": "presentation.hide"}]})",
         "unknown variant `presentation.hide`, expected `presentation.show`"},
        {R"({"enter_actions": [{"type": 0}]})", "invalid type: integer `0`, expected variant identifier"},
        {R"({"actions": [{"type": 12, "scope": "scene", "key": "k", "value": 1}]})",
         "invalid type: integer `12`, expected variant identifier"},
        {R"({"audience": {"scope": 1}})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"audience": null, "actions": null, "enter_actions": null, "order": null})", "ok"},
        {R"([])", "invalid type: sequence, expected struct AuthoringResource"},
        {R"(["h1"])", "invalid type: sequence, expected struct AuthoringResource"},
        {R"("h1")", "invalid type: string \"h1\", expected struct AuthoringResource"},
        {R"(null)", "invalid type: null, expected struct AuthoringResource"},
        // The first faulty key in byte order decides.
        {R"({"body": 1, "actions": 2})", "invalid type: integer `2`, expected a sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_direct(c.json), c.expected) << c.json;
}

TEST(AuthoringResource, BufferedPathTakesTagIndexes) {
    // Scope 1 and action type 12 fail on the direct path but read here. The index bound is
    // exclusive: with 28 variants, 27 is the last index and 28 is rejected.
    testing::expect_cases(&read_authoring_resource,
                          {
                              {R"({"audience": {"scope": 1}})", "ok"},
                              {R"({"actions": [{"type": 12, "scope": "scene", "key": "k", "value": 1}]})", "ok"},
                              {R"({"actions": [{"type": 28}]})",
                               "invalid value: integer `28`, expected variant index 0 <= i < 28"},
                              {R"([{}])", "invalid type: sequence, expected struct AuthoringResource"},
                          });
}

TEST(AuthoringResource, BufferedAndDirectAgreeOnExtra) {
    // One parsed value feeds both readers, so a difference between the results can come only from
    // the path taken.
    const Json v = parse(R"({"id": "s1", "mask": [1, 2], "spawn_object_id": "sp", "object_overrides": {}})");
    auto direct = read_authoring_resource_value(v);
    auto buffered = read_authoring_resource(InputValue::buffered(v));
    ASSERT_TRUE(direct.has_value());
    ASSERT_TRUE(buffered.has_value());
    EXPECT_EQ(*direct, *buffered);
    EXPECT_TRUE(json_equal(direct->extra, parse(R"({"mask": [1, 2], "spawn_object_id": "sp", "object_overrides": {}})")));
}

TEST(AuthoringResource, KeyIdentification) {
    // Positions count from zero. A key that yields nullopt is no field, which fits `asset_ids`
    // ending up in `extra` above.
    EXPECT_EQ(identify_authoring_resource_field("id"), 0u);
    EXPECT_EQ(identify_authoring_resource_field("enter_actions"), 5u);
    EXPECT_EQ(identify_authoring_resource_field("order"), 8u);
    EXPECT_EQ(identify_authoring_resource_field("Order"), std::nullopt);
    EXPECT_EQ(identify_authoring_resource_field("asset_ids"), std::nullopt);
}

}  // namespace
}  // namespace corvalen::protocol
