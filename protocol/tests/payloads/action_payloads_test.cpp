/*
 * Checks how the payload records of actions are read from JSON: which inputs are accepted, what
 * the fields then hold, and the exact error text for the others. Two helpers carry the tests: one
 * compares the outcome text for a table of inputs, the other hands back the record so that its
 * fields can be looked at. Both parse the text and read it on the buffered path. A record may come
 * as an object, with keys in any order, or as an array with the fields in a fixed order. The
 * closing test pins key names to their places in that order.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/test_support.h"
#include "corvalen/protocol/action_payloads.h"
#include "corvalen/protocol/presentation.h"

namespace corvalen::protocol {
namespace {

using testing::outcome;
using testing::parse;

// The outcome is "ok" for an input that reads, and otherwise the full error message, so a change
// of wording in a reader shows up here.
struct Case {
    const char* json;
    const char* outcome;
};

// The reader is a template parameter because the readers return different result types, while
// outcome turns each into text. The check does not stop the loop, so one failing row does not hide
// those after it.
template <class Read>
void expect_cases(Read read, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        const Json v = parse(c.json);
        EXPECT_EQ(outcome(read(InputValue::buffered(v))), c.outcome) << c.json;
    }
}

// A failed read is reported as a test failure and a default record is returned in its place, so
// the caller runs on and its own checks may fail as well. The record type must therefore have a
// default constructor.
template <class Read>
auto read_ok(Read read, const char* text) {
    const Json v = parse(text);
    auto r = read(InputValue::buffered(v));
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
    return r.value_or(typename decltype(r)::value_type{});
}

TEST(ObjectVisibility, Forms) {
    // A required field tells null from absence: null is a wrong type, and a key left out is a
    // missing field. The two length errors differ too: an array that is too short names the
    // struct, and one that is too long names the count alone.
    expect_cases(read_object_visibility,
                 {
                     {R"({"target_object_id": "door", "visible": null})", "invalid type: null, expected a boolean"},
                     {R"({"target_object_id": "door", "visible": 1})", "invalid type: integer `1`, expected a boolean"},
                     {R"({"target_object_id": "door"})", "missing field `visible`"},
                     {R"(["door"])", "invalid length 1, expected struct ObjectVisibility with 2 elements"},
                     {R"(["door", true, 3])", "invalid length 3, expected 2 elements in sequence"},
                     {R"(false)", "invalid type: boolean `false`, expected struct ObjectVisibility"},
                 });
    // One expected record serves both forms: an object with its keys turned round and an
    // undeclared "note", which is skipped, and a plain array.
    const ObjectVisibility expected{"door", true};
    EXPECT_EQ(read_ok(read_object_visibility, R"({"visible": true, "target_object_id": "door", "note": 1})"),
              expected);
    EXPECT_EQ(read_ok(read_object_visibility, R"(["door", true])"), expected);
}

TEST(ObjectSettings, MapsAreHeldWhole) {
    // The inner map is checked for its kind and no further: {} will do, while null or an array is
    // refused.
    expect_cases(read_object_collision, {
                                             {R"({"target_object_id": "a", "collision": {}})", "ok"},
                                             {R"({"target_object_id": "a", "collision": null})",
                                              "invalid type: null, expected a map"},
                                             {R"(["a"])", "invalid length 1, expected struct ObjectCollision with 2 elements"},
                                         });
    expect_cases(read_object_physics, {
                                           {R"({"target_object_id": "a", "physics": [1]})",
                                            "invalid type: sequence, expected a map"},
                                           {R"({"physics": {}})", "missing field `target_object_id`"},
                                       });
    expect_cases(read_object_material, {
                                            {R"(["a", {}, 1])", "invalid length 3, expected 2 elements in sequence"},
                                        });
    // The nested content has to survive as well, here an array inside an object inside the
    // material.
    const ObjectMaterial m =
        read_ok(read_object_material, R"({"target_object_id": "a", "material": {"b": 1, "a": {"x": [true]}}})");
    EXPECT_TRUE(json_equal(m.material, parse(R"({"a": {"x": [true]}, "b": 1})")));
    // The text has "b" first, but the held map starts at "a": iteration follows key order, not the
    // order of the input.
    EXPECT_EQ(m.material.begin().key(), "a");
}

TEST(ObjectSpawn, TrailingFieldsMayBeLeftOut) {
    // An array may stop early as long as the required first field is there, so ["t"] reads and []
    // does not. A fault inside the transform is reported in its own words, with nothing added
    // about where it was found.
    expect_cases(read_object_spawn,
                 {
                     {R"({})", "missing field `template_object_id`"},
                     {R"([])", "invalid length 0, expected struct ObjectSpawn with 3 elements"},
                     {R"(["t", null, null, 4])", "invalid length 4, expected 3 elements in sequence"},
                     {R"({"template_object_id": "t", "transform": {"position": [0, 0, 0]}})",
                      "missing field `rotation`"},
                     {R"({"template_object_id": "t", "parent_id": 1})", "invalid type: integer `1`, expected a string"},
                 });
    const ObjectSpawn bare{"t", std::nullopt, std::nullopt};
    // Three spellings of one record: keys left out, an array that ends early, and nulls in the
    // optional places. They must compare equal, so that code using the record has one kind of
    // absence to handle.
    for (const char* text : {R"({"template_object_id": "t"})", R"(["t"])", R"(["t", null, null])"}) {
        EXPECT_EQ(read_ok(read_object_spawn, text), bare) << text;
    }
    // The transform is itself given as an array here, and its third element has to arrive as the
    // scale.
    const ObjectSpawn full = read_ok(
        read_object_spawn, R"({"template_object_id": "t", "parent_id": "p", "transform": [[1, 2, 3], [0, 0, 0, 1], [2, 2, 2]]})");
    EXPECT_EQ(full.parent_id, "p");
    ASSERT_TRUE(full.transform);
    EXPECT_EQ(full.transform->scale, (runtime_core::Vec3{2.0, 2.0, 2.0}));
}

TEST(ActionTeleport, Forms) {
    // Fixed-size arrays use the same pair of length errors as records: two numbers for a position
    // are "expected an array of length 3", and four are "expected 3 elements in sequence". A
    // quoted number is not converted.
    expect_cases(read_action_teleport,
                 {
                     {R"({"position": [1, 2]})", "invalid length 2, expected an array of length 3"},
                     {R"({"position": [1, 2, 3, 4]})", "invalid length 4, expected 3 elements in sequence"},
                     {R"({"position": [1, "2", 3]})", "invalid type: string \"2\", expected f64"},
                     {R"({"position": null})", "invalid type: null, expected an array of length 3"},
                     {R"({"fade": true})", "missing field `position`"},
                     {R"({"position": [0, 0, 0], "rotation": [0, 0, 1]})",
                      "invalid length 3, expected an array of length 4"},
                     {R"({"position": [0, 0, 0], "fade": "yes"})", "invalid type: string \"yes\", expected a boolean"},
                     {R"([])", "invalid length 0, expected struct ActionTeleport with 4 elements"},
                     {R"([[0, 0, 0], null, null, null, 5])", "invalid length 5, expected 4 elements in sequence"},
                 });
    // Integers are accepted where a double is wanted: 1 is held as 1.0.
    const ActionTeleport plain = read_ok(read_action_teleport, R"({"position": [1, 2.5, -3]})");
    EXPECT_EQ(plain.position, (std::array<double, 3>{1.0, 2.5, -3.0}));
    EXPECT_EQ(plain.participant_id, std::nullopt);
    EXPECT_EQ(plain.fade, std::nullopt);
    EXPECT_EQ(plain.rotation, std::nullopt);
    // The array order is position, participant, fade, rotation, with the required field first so
    // that the others can be left off.
    const ActionTeleport full = read_ok(read_action_teleport, R"([[0, 0, 0], "p1", false, [0, 0, 0, 1]])");
    EXPECT_EQ(full.participant_id, "p1");
    // An optional equals false when it holds false and not when it is empty, so this also proves
    // that the field was read.
    EXPECT_EQ(full.fade, false);
    EXPECT_EQ(full.rotation, (std::array<double, 4>{0.0, 0.0, 0.0, 1.0}));
    EXPECT_EQ(read_ok(read_action_teleport, R"([[0, 0, 0], null, null, null])"),
              read_ok(read_action_teleport, R"([[0, 0, 0]])"));
}

TEST(Performance, EverythingOptional) {
    // Integer fields refuse 1500.5 by type but -1 by value, as -1 is an integer that does not fit
    // an unsigned field. Ranges are not checked here: an opacity of 7.5 and a duration of 0 both
    // read. Eighteen nulls fail for their number alone, one more than the seventeen fields.
    expect_cases(read_performance,
                 {
                     {R"({})", "ok"},
                     {R"([])", "ok"},
                     {R"({"duration_ms": 1500.5})", "invalid type: floating point `1500.5`, expected u64"},
                     {R"({"fade_in_ms": -1})", "invalid value: integer `-1`, expected u64"},
                     {R"({"fade_out_ms": "5"})", "invalid type: string \"5\", expected u64"},
                     {R"({"duration_ms": 0, "opacity": 7.5})", "ok"},
                     {R"({"scope": "room"})", "unknown variant `room`, expected `session` or `scene`"},
                     {R"({"parameters": []})", "invalid type: sequence, expected a map"},
                     {R"({"loop": 1})", "invalid type: integer `1`, expected a boolean"},
                     {R"({"audience": {"scope": "nobody"}})",
                      "unknown variant `nobody`, expected one of `all`, `gm`, `owner`, `participants`, "
                      "`everyone_except`"},
                     {R"({"transform": "t"})", "invalid type: string \"t\", expected struct Transform"},
                     {R"([null, null, null, null, null, null, null, null, null, null, null, null, null, null, null,
                         null, null, null])",
                      "invalid length 18, expected 17 elements in sequence"},
                     {R"("p")", "invalid type: string \"p\", expected struct Performance"},
                 });
    // A null holds the place of a field that is passed over: without it the asset name would land
    // in target_object_id.
    const Performance positional = read_ok(read_performance, R"(["effect.injury", null, "asset.effect.injury"])");
    EXPECT_EQ(positional.id, "effect.injury");
    EXPECT_EQ(positional.target_object_id, std::nullopt);
    EXPECT_EQ(positional.asset_id, "asset.effect.injury");
    EXPECT_EQ(positional.clip, std::nullopt);

    // Mixes what a reader has to sort out in one object: integers for floating fields, null for an
    // optional one, an undeclared "extra" that holds an array, and names that become enum values.
    const Performance numbers = read_ok(read_performance, R"({"opacity": 1, "scale": 2, "loop": null, "kind": "effect",
        "extra": [1, 2], "scope": "scene", "parameters": {"u_speed": 2, "u_color": [1, 0, 0]},
        "audience": {"scope": "gm"}})");
    EXPECT_EQ(numbers.opacity, 1.0);
    EXPECT_EQ(numbers.scale, 2.0);
    EXPECT_EQ(numbers.loop, std::nullopt);
    EXPECT_EQ(numbers.kind, "effect");
    EXPECT_EQ(numbers.scope, StateScope::Scene);
    // Stops the test if the optional is empty, since the next check dereferences it.
    ASSERT_TRUE(numbers.parameters);
    // json_equal tells integers from floats, so the parameters are shown to be held as written:
    // u_speed stays the integer 2, although the scale of 2 above became 2.0.
    EXPECT_TRUE(json_equal(*numbers.parameters, parse(R"({"u_color": [1, 0, 0], "u_speed": 2})")));
    ASSERT_TRUE(numbers.audience);
    EXPECT_EQ(numbers.audience->scope, AudienceScope::Gm);
}

TEST(IdRef, Forms) {
    // With a single field the length errors say "element" and not "elements". An array holding a
    // wrong value fails on that value, while a bare 5 fails on the record itself.
    expect_cases(read_id_ref, {
                                  {R"({})", "missing field `id`"},
                                  {R"({"id": null})", "invalid type: null, expected a string"},
                                  {R"([])", "invalid length 0, expected struct IdRef with 1 element"},
                                  {R"(["effect.injury", "x"])", "invalid length 2, expected 1 element in sequence"},
                                  {R"([5])", "invalid type: integer `5`, expected a string"},
                                  {R"(5)", "invalid type: integer `5`, expected struct IdRef"},
                              });
    // A "type" key in a command payload is an undeclared key like any other.
    EXPECT_EQ(read_ok(read_id_ref, R"({"id": "effect.injury", "fade": true, "type": 3})").id, "effect.injury");
}

TEST(AutomationEvent, TypeIsAnOrdinaryField) {
    // The type is required and cannot be null, unlike the four optional fields beside it. It also
    // comes first in the array form, so [] fails while an array of one string is a whole event.
    expect_cases(read_automation_event,
                 {
                     {R"({"id": "e1"})", "missing field `type`"},
                     {R"({"type": 5})", "invalid type: integer `5`, expected a string"},
                     {R"({"type": null})", "invalid type: null, expected a string"},
                     {R"({"type": "t", "payload": [1]})", "invalid type: sequence, expected a map"},
                     {R"([])", "invalid length 0, expected struct AutomationEvent with 5 elements"},
                     {R"(["t", null, null, null, null, 6])", "invalid length 6, expected 5 elements in sequence"},
                     {R"(true)", "invalid type: boolean `true`, expected struct AutomationEvent"},
                 });
    const AutomationEvent bare = read_ok(read_automation_event, R"(["manual.triggered"])");
    EXPECT_EQ(bare.type, "manual.triggered");
    EXPECT_EQ(bare.id, std::nullopt);
    EXPECT_EQ(bare.payload, std::nullopt);
    // The type stands first here, but nothing depends on that: it is matched by key like the other
    // members.
    const AutomationEvent full = read_ok(read_automation_event, R"({"type": "timer.elapsed", "id": "e", "object_id": "o",
        "payload": {"k": [1]}, "audience": {"scope": "owner"}})");
    EXPECT_EQ(full.object_id, "o");
    ASSERT_TRUE(full.payload);
    EXPECT_TRUE(json_equal(*full.payload, parse(R"({"k": [1]})")));
    ASSERT_TRUE(full.audience);
    EXPECT_EQ(full.audience->scope, AudienceScope::Owner);
}

TEST(EventEmit, NestedEvent) {
    // Errors of the inner event come out unchanged, so the struct name tells which level failed:
    // "event": [] speaks of AutomationEvent and a bare [] of EventEmit. Elements are read before
    // surplus ones are counted: [["t"], 2] fails on its length, but [{"id": "x"}, 2] fails on the
    // missing type first.
    expect_cases(read_event_emit,
                 {
                     {R"({})", "missing field `event`"},
                     {R"({"event": null})", "invalid type: null, expected struct AutomationEvent"},
                     {R"({"event": []})", "invalid length 0, expected struct AutomationEvent with 5 elements"},
                     {R"([])", "invalid length 0, expected struct EventEmit with 1 element"},
                     {R"([["t"], 2])", "invalid length 2, expected 1 element in sequence"},
                     {R"([{"id": "x"}, 2])", "missing field `type`"},
                     {R"("e")", "invalid type: string \"e\", expected struct EventEmit"},
                 });
    // The event's own members are read by the same rules as when it stands alone, and those left
    // out stay empty.
    const EventEmit e = read_ok(read_event_emit, R"({"event": {"type": "timer.elapsed", "object_id": "object.door"}})");
    EXPECT_EQ(e.event.type, "timer.elapsed");
    EXPECT_EQ(e.event.object_id, "object.door");
    EXPECT_EQ(e.event.id, std::nullopt);
    EXPECT_EQ(e.event.audience, std::nullopt);
}

TEST(Presentation, EverythingOptional) {
    // Numbers convert one way only: 2.0 is refused for an integer field even though it is whole,
    // while the volume checks below take 1 for 1.0. Booleans accept neither 0 nor "true". Nineteen
    // nulls are one too many for eighteen fields.
    expect_cases(read_presentation,
                 {
                     {R"({})", "ok"},
                     {R"([])", "ok"},
                     {R"({"cutin_id": "c", "audience": null})", "ok"},
                     {R"({"duration_ms": 2.0})", "invalid type: floating point `2.0`, expected u64"},
                     {R"({"fade_in_ms": -3})", "invalid value: integer `-3`, expected u64"},
                     {R"({"persistent": "true"})", "invalid type: string \"true\", expected a boolean"},
                     {R"({"one_shot": 0})", "invalid type: integer `0`, expected a boolean"},
                     {R"(["id", null, 3])", "invalid type: integer `3`, expected a string"},
                     {R"({"audience": {"scope": "participants"}})", "missing field `participant_ids`"},
                     {R"([null, null, null, null, null, null, null, null, null, null, null, null, null, null, null,
                         null, null, null, null])",
                      "invalid length 19, expected 18 elements in sequence"},
                     {R"(null)", "invalid type: null, expected struct Presentation"},
                 });
    // With nothing given, both forms must produce exactly the default record.
    EXPECT_EQ(read_ok(read_presentation, R"({})"), Presentation{});
    EXPECT_EQ(read_ok(read_presentation, R"([])"), Presentation{});
    EXPECT_EQ(read_ok(read_presentation, R"({"volume": 1})").volume, 1.0);
    EXPECT_EQ(read_ok(read_presentation, R"({"volume": 1.0})").volume, 1.0);
    // The third element is the text, so the null before it leaves cutin_id empty.
    const Presentation p = read_ok(read_presentation, R"(["p1", null, "hello"])");
    EXPECT_EQ(p.id, "p1");
    EXPECT_EQ(p.cutin_id, std::nullopt);
    EXPECT_EQ(p.text, "hello");
    // An undeclared member is skipped whole, however deep its value, and a "type" left over from
    // an action counts as undeclared.
    EXPECT_EQ(read_ok(read_presentation, R"({"id": "p", "unknown": {"deep": [1]}, "type": "presentation.show"})").id,
              "p");
    // Gives a value to each of the eighteen fields, with no string used twice, so two fields
    // swapped by mistake would show. The three asset fields are the easiest to confuse.
    const Presentation all = read_ok(read_presentation, R"({"id": "i", "cutin_id": "c", "text": "t", "title": "ti",
        "body": "b", "subtitle": "s", "image_asset_id": "img", "audio_asset_id": "aud", "asset_id": "as",
        "volume": 0.5, "persistent": true, "one_shot": false, "duration_ms": 0, "opacity": 7.5, "fade_in_ms": 1,
        "fade_out_ms": 2, "scene_id": "sc", "audience": {"scope": "all"}})");
    EXPECT_EQ(all.audio_asset_id, "aud");
    EXPECT_EQ(all.asset_id, "as");
    EXPECT_EQ(all.one_shot, false);
    // Zero is a value and not absence: an empty optional would not compare equal to 0u.
    EXPECT_EQ(all.duration_ms, 0u);
    EXPECT_EQ(all.fade_out_ms, 2u);
    EXPECT_EQ(all.scene_id, "sc");
    ASSERT_TRUE(all.audience);
}

TEST(ActionPayloadKeys, IdentificationIsExact) {
    // The numbers are zero-based places in the array form: audience at 16 is the last of seventeen
    // performance fields, and rotation at 3 is the fourth element of a teleport array. Moving a
    // field changes its number and the meaning of array inputs with it. "asset_id" is also the
    // tail of "audio_asset_id", so a match on part of a name would mix up 8 and 7.
    EXPECT_EQ(identify_presentation_field("asset_id"), 8u);
    EXPECT_EQ(identify_presentation_field("audio_asset_id"), 7u);
    // Case counts: a name that differs in one capital is not found, and the answer is an empty
    // optional, not an error.
    EXPECT_EQ(identify_presentation_field("Asset_id"), std::nullopt);
    EXPECT_EQ(identify_performance_field("audience"), 16u);
    EXPECT_EQ(identify_performance_field("scale"), 15u);
    EXPECT_EQ(identify_automation_event_field("type"), 0u);
    EXPECT_EQ(identify_automation_event_field("payload"), 3u);
    EXPECT_EQ(identify_event_emit_field("event"), 0u);
    EXPECT_EQ(identify_id_ref_field("id"), 0u);
    EXPECT_EQ(identify_id_ref_field("ID"), std::nullopt);
    EXPECT_EQ(identify_action_teleport_field("rotation"), 3u);
    EXPECT_EQ(identify_object_spawn_field("transform"), 2u);
    EXPECT_EQ(identify_object_visibility_field("visible"), 1u);
    EXPECT_EQ(identify_object_collision_field("collision"), 1u);
    EXPECT_EQ(identify_object_physics_field("physics"), 1u);
    EXPECT_EQ(identify_object_material_field("material"), 1u);
}

}  // namespace
}  // namespace corvalen::protocol
