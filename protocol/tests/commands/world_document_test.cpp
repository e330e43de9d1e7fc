// The world document: its required and defaulted keys, the order in which
// faults are found, unknown keys kept, and the writer's round trip.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "codec/test_support.h"
#include "corvalen/protocol/documents.h"
#include "corvalen/protocol/world_document.h"

namespace corvalen::protocol {
namespace {

using testing::parse;

// Folds success and failure into one string, so a table row needs a single expected column: "ok"
// or the exact fault text. The error from world_document_from_value is itself the text, while
// read_world_document_value hands back an error with a `message` member.
std::string check(std::string_view text) {
    auto r = world_document_from_value(parse(text));
    return r ? "ok" : r.error();
}

// Spelled with decimal points because the round-trip test pastes this same text into the expected
// writer output, where 0 would not match the written 0.0.
constexpr std::string_view kT =
    R"({"position":[0.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0]})";

// Puts `members` after the three required keys, so a row can only fail on what it adds. The prefix
// ends in a comma, so `members` must hold at least one key; an empty string would leave a trailing
// comma and no longer be valid JSON.
std::string doc(std::string_view members) {
    std::string out = R"({"schema_version":"1.0.0","root_object_id":"root","objects":{}, )";
    out += members;
    out += "}";
    return out;
}

TEST(WorldDocument, SmallestDocumentTakesTheDefaults) {
    auto d = read_world_document_value(parse(R"({"schema_version":"1.0.0","root_object_id":"root","objects":{}})"));
    // The assertion must be fatal: the lines below dereference `d`, which holds no document after
    // a failed read. The streamed message is evaluated only on failure, so error() is not called
    // on a good result.
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->schema_version, "1.0.0");
    EXPECT_EQ(d->root_object_id, "root");
    // These two keys stay unset when absent, whereas the collections below become empty. The
    // difference shows again on writing: empty collections are written out, unset keys are not.
    EXPECT_FALSE(d->model_lod_sets);
    EXPECT_FALSE(d->initial_scene_id);
    EXPECT_TRUE(d->scene_presets.empty() && d->automations.empty() && d->lua_scripts.empty() &&
                d->character_templates.empty() && d->handouts.empty() && d->cutins.empty() && d->asset_refs.empty());
    EXPECT_TRUE(d->feature_declarations.empty());
    EXPECT_TRUE(d->extra.empty());
}

TEST(WorldDocument, FaultTable) {
    // The first member owns its text because doc() returns a temporary that a view would outlive;
    // the second can be a view since it points at literals. The rows also fix how null is treated:
    // accepted for `initial_scene_id` and `model_lod_sets`, a type fault for `schema_version` and
    // `scene_presets`. A wrong type wins over a missing key, so {"schema_version":1} reports the
    // integer and not the absent `root_object_id`.
    const std::pair<std::string, std::string_view> cases[] = {
        {"{}", "missing field `schema_version`"},
        {R"({"schema_version":"1.0.0"})", "missing field `root_object_id`"},
        {R"({"schema_version":"1.0.0","root_object_id":"r"})", "missing field `objects`"},
        {R"({"schema_version":1})", "invalid type: integer `1`, expected a string"},
        {R"({"schema_version":null,"root_object_id":"r","objects":{}})", "invalid type: null, expected a string"},
        // Errors inside entries are found before missing required keys.
        {R"({"schema_version":"1.0.0","root_object_id":"r","automations":[]})",
         "invalid type: sequence, expected a map"},
        {doc(R"("initial_scene_id":null,"model_lod_sets":null)"), "ok"},
        {doc(R"("initial_scene_id":3)"), "invalid type: integer `3`, expected a string"},
        {doc(R"("model_lod_sets":[])"), "invalid type: sequence, expected a map"},
        {doc(R"("model_lod_sets":{"a":{}})"), "invalid type: map, expected a sequence"},
        {doc(R"("model_lod_sets":{"a":[{"asset_id":"b","switch_below_screen_height":0.5}]})"), "ok"},
        {doc(R"("scene_presets":null)"), "invalid type: null, expected a map"},
        {doc(R"("asset_refs":{"a":null,"b":[1,{"x":2}]})"), "ok"},
        {doc(R"("asset_refs":[])"), "invalid type: sequence, expected a map"},
        {doc(R"("feature_declarations":["effect.playback",3])"), "invalid type: integer `3`, expected a string"},
        {doc(R"("feature_declarations":{})"), "invalid type: map, expected a sequence"},
        {doc(R"("unknown":[1],"Objects":null,"objects ":{},"extra":{"a":1})"), "ok"},
        // With bad values under both, the key that sorts first is reported.
        {doc(R"("automations":{"a":5},"scene_presets":{"s":"x"})"),
         "invalid type: integer `5`, expected struct AuthoringResource"},
        {doc(R"("automations":{"a":{"actions":[{"type":"object.nope"}]}})"),
         "unknown variant `object.nope`, expected one of `object.set_transform`, `object.animate_transform`, "
         "`object.set_visible`, `object.set_collision`, `object.set_physics`, `object.set_material`, "
         "`object.spawn`, `object.despawn`, `object.attach`, `object.detach`, `item.reclaim`, `player.teleport`, "
         "`state.set`, `state.increment`, `audio.play`, `audio.stop`, `audio.set_volume`, `scene.activate`, "
         "`effect.play`, `effect.stop`, `animation.play`, `animation.stop`, `presentation.show`, "
         "`presentation.hide`, `dice.request`, `event.emit`, `timeline.start`, `timeline.stop`"},
        {doc(R"("character_templates":{"c":[]})"), "invalid type: sequence, expected struct CharacterInput"},
        {doc(R"("character_templates":{"c":{"name":5}})"), "invalid type: integer `5`, expected a string"},
        {doc(R"("handouts":{"h":{"audience":{"scope":"nobody"}}})"),
         "unknown variant `nobody`, expected one of `all`, `gm`, `owner`, `participants`, `everyone_except`"},
        {R"({"schema_version":"1.0.0","root_object_id":"r","objects":{"a":5}})",
         "invalid type: integer `5`, expected struct DocumentObject"},
        {R"({"schema_version":"1.0.0","root_object_id":"r","objects":{"a":{"id":"a","kind":"mesh"}}})",
         "missing field `transform`"},
    };
    // A non-fatal check lets the remaining rows run after a mismatch, and the streamed input tells
    // which row failed.
    for (const auto& [text, expected] : cases) EXPECT_EQ(check(text), expected) << text;
}

// Not JSON until full_document() has replaced each $T. Unknown keys sit at the top level
// (`editor_state`, `zz_note`) and inside a preset (`skybox`), and numbers such as order 2 are
// given as integers so that the test can see which ones the writer turns into floats.
constexpr std::string_view kFullDocument = R"({
  "schema_version": "1.0.0",
  "root_object_id": "root",
  "initial_scene_id": "s1",
  "model_lod_sets": {"tree": [{"asset_id": "tree_far", "switch_below_screen_height": 120}]},
  "objects": {
    "root": {"id": "root", "kind": "group", "transform": $T},
    "lamp": {"id": "lamp", "kind": "light", "name": "ランプ", "parent_id": "root", "order": 2, "scene_id": "s1",
             "transform": $T, "components": {"light": {"intensity": 2, "color": "#ffeecc"}}}
  },
  "scene_presets": {"s1": {"id": "s1", "title": "入口", "order": 0,
                           "enter_actions": [{"type": "presentation.show", "text": "ようこそ"}], "skybox": "sky.hdr"}},
  "automations": {"door": {"id": "door", "name": "扉", "trigger": {"kind": "interact", "object_id": "lamp"},
                           "actions": [{"type": "object.set_visible", "target_object_id": "lamp", "visible": false},
                                       {"type": "state.set", "scope": "scene", "key": "open", "value": 1}]}},
  "lua_scripts": {"l": {"id": "l", "source": "return true"}},
  "character_templates": {"npc": {"id": "npc", "name": "門番", "statuses": [{"name": "HP", "value": 10, "max": 10}]}},
  "handouts": {"h": {"id": "h", "title": "地図", "body": "# 地図", "audience": {"scope": "participants", "participant_ids": []}}},
  "cutins": {"c": {"id": "c", "title": "登場"}},
  "asset_refs": {"sky.hdr": {"kind": "image"}, "n": null},
  "feature_declarations": ["scene.activate"],
  "editor_state": {"camera": [1, 2, 3]},
  "zz_note": null
})";

std::string full_document() {
    std::string out(kFullDocument);
    // Each pass searches from the start and replaces the two characters of $T. The loop ends
    // because kT contains no $T itself; a replacement that did would be found again forever.
    for (std::size_t at; (at = out.find("$T")) != std::string::npos;) out.replace(at, 2, kT);
    return out;
}

TEST(WorldDocument, KeepsUnknownKeysAndRoundTrips) {
    const Json value = parse(full_document());
    auto d = read_world_document_value(value);
    ASSERT_TRUE(d) << d.error().message;
    // `extra` must hold exactly the unknown top-level keys, including one whose value is null.
    // `skybox` is absent here because it belongs to its preset.
    EXPECT_TRUE(json_equal(d->extra, parse(R"({"editor_state":{"camera":[1,2,3]},"zz_note":null})")));
    const Json written = write_world_document(*d);
    // Comparing text pins key order and number kinds as well as values. The typed `order` goes
    // from 2 to 2.0, while `intensity` inside `components` stays 2, as that part is carried
    // through as it was read.
    EXPECT_EQ(to_compact_json(written["objects"]["lamp"]),
              R"({"components":{"light":{"color":"#ffeecc","intensity":2}},"id":"lamp","kind":"light","name":"ランプ","order":2.0,"parent_id":"root","scene_id":"s1","transform":)" +
                  std::string(kT) + "}");
    EXPECT_EQ(to_compact_json(written["model_lod_sets"]),
              R"({"tree":[{"asset_id":"tree_far","switch_below_screen_height":120.0}]})");
    EXPECT_EQ(to_compact_json(written["automations"]["door"]["actions"][1]),
              R"({"key":"open","scope":"scene","type":"state.set","value":1.0})");
    // Unknown keys return to the top level under their own names, not nested in an `extra` object.
    EXPECT_TRUE(json_equal(written["editor_state"], value["editor_state"]));
    // The contains() check separates a key kept with a null value from a key that was dropped.
    EXPECT_TRUE(written.contains("zz_note") && written["zz_note"].is_null());
    EXPECT_TRUE(json_equal(written["scene_presets"]["s1"]["skybox"], Json("sky.hdr")));
    // read -> write -> read -> write gives the same text.
    auto again = read_world_document_value(written);
    ASSERT_TRUE(again) << again.error().message;
    // The second text is compared with the first written one, not with the input, since the first
    // write already changes the text: keys are sorted and 120 becomes 120.0. From then on nothing
    // may change.
    EXPECT_EQ(to_compact_json(write_world_document(*again)), to_compact_json(written));
    EXPECT_TRUE(world_document_from_value(written));
}

TEST(WorldDocument, WriterFillsTheEmptyCollections) {
    auto d = read_world_document_value(parse(R"({"schema_version":"1.0.0","root_object_id":"r","objects":{}})"));
    ASSERT_TRUE(d);
    // Collections missing from the input come out as {} or [], but `initial_scene_id` and
    // `model_lod_sets` are left out, not written as null.
    EXPECT_EQ(to_compact_json(write_world_document(*d)),
              R"({"asset_refs":{},"automations":{},"character_templates":{},"cutins":{},"feature_declarations":[],)"
              R"("handouts":{},"lua_scripts":{},"objects":{},"root_object_id":"r","scene_presets":{},"schema_version":"1.0.0"})");
}

TEST(WorldDocument, FieldIdentification) {
    // The indexes count from zero in the order the known keys have in kFullDocument: `objects` is
    // fifth there, hence 4, and `feature_declarations` is thirteenth, hence 12.
    EXPECT_EQ(identify_world_document_field("schema_version"), 0u);
    EXPECT_EQ(identify_world_document_field("objects"), 4u);
    EXPECT_EQ(identify_world_document_field("feature_declarations"), 12u);
    // `extra` names a member of the record, not a key of the document, so a document key spelled
    // that way counts as unknown. Matching is also case-sensitive, as the next check shows.
    EXPECT_EQ(identify_world_document_field("extra"), std::nullopt);
    EXPECT_EQ(identify_world_document_field("Objects"), std::nullopt);
}

TEST(WorldDocument, MapReaders) {
    EXPECT_TRUE(read_json_value_map_value(parse(R"({"a":null})")));
    // The valid entry `b` does not hide the fault in `a`. Calling error() straight on the result
    // relies on the read having failed.
    EXPECT_EQ(read_authoring_resource_map_value(parse(R"({"b":{},"a":1})")).error().message,
              "invalid type: integer `1`, expected struct AuthoringResource");
    EXPECT_EQ(read_model_lod_set_map_value(parse(R"({"a":[{"asset_id":1}]})")).error().message,
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_document_object_map_value(parse(R"({"a":null})")).error().message,
              "invalid type: null, expected struct DocumentObject");
    // An empty object is a valid character template, so none of its keys is required; the entry
    // still counts towards the map's size.
    EXPECT_EQ(read_character_template_map_value(parse(R"({"a":{}})"))->size(), 1u);
}

}  // namespace
}  // namespace corvalen::protocol
