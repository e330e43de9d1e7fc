/*
 * Tests when a timeline step may set sync_with_previous_effect. Such a step must be the first one
 * at its time, an earlier time must exist, and the steps at the time just before must hold exactly
 * one screen effect. The helpers build small timelines, and effect_message_of turns the check's
 * outcome into a text, empty when it passes, which the tables compare. The last test calls the
 * entry points, which get their assets from the project state or from a lookup passed in.
 */
#include <gtest/gtest.h>

#include "corvalen/local_authoring/project_operations.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;

const std::string kEffect = "表示を合わせるには、直前の時刻に画面エフェクトの再生を1つ指定してください。";
const std::string kPlacement = "表示を合わせる設定は、前の操作から待ち時間がある操作に指定してください。";
const std::string kFlag = "表示を合わせる設定にはtrueかfalseを指定してください。";

// Besides a proper screen effect, the table holds records of the wrong kind or target and records
// with parts missing or of the wrong type. The check treats these two groups differently.
AssetLookup effect_lookup() {
    return {
        {"fx", json_text(R"({"kind": "effect", "metadata": {"effect": {"target": "screen"}}})")},
        {"fx_world", json_text(R"({"kind": "effect", "metadata": {"effect": {"target": "world"}}})")},
        {"fx_plain", json_text(R"({"kind": "effect"})")},
        {"fx_odd", json_text(R"({"kind": 3, "metadata": {"effect": {"target": 1}}})")},
        {"picture", json_text(R"({"kind": "image"})")},
        {"weird", Json("text")},
    };
}

Json play(std::string_view asset) { return Json::object({{"type", "effect.play"}, {"asset_id", asset}}); }
Json scene() { return json_text(R"({"type": "scene.activate", "scene_id": "s"})"); }

// A null sync leaves the member out, while false is written into the step, so both forms can be
// built.
Json step(Json at, Json action, Json sync = nullptr) {
    Json s = Json::object({{"at_ms", std::move(at)}, {"action", std::move(action)}});
    if (!sync.is_null()) s["sync_with_previous_effect"] = std::move(sync);
    return s;
}

Json timeline(Json steps) { return Json::object({{"type", "timeline.start"}, {"steps", std::move(steps)}}); }

Json document_with(Json steps) {
    return Json::object({{"automations", {{"a", {{"actions", Json::array({timeline(std::move(steps))})}}}}}});
}

// An empty text stands for a passed check, which lets one table hold accepted and refused cases.
std::string effect_message_of(const Json& value) {
    const auto checked = check_effect_sync(value, effect_lookup());
    return checked ? "" : checked.error();
}

TEST(EffectSync, TimelineCases) {
    struct Case {
        const char* name;
        Json steps;
        std::string message;
    };
    // An asset that is known to be wrong, such as an image or a world effect, is refused. One that
    // cannot be judged, because it is unknown, lacks metadata or has values of the wrong type,
    // passes. The flag's type is checked before its place: 1 on the very first step gives kFlag
    // and not kPlacement. In the last case the bare 1 still counts as something earlier, so the
    // step at 5 fails for want of an effect.
    const Case cases[] = {
        {"follows a screen effect",
         Json::array({step(0, play("fx")), step(1600, scene(), true), step(1600, play("fx"))}), ""},
        {"false and absent flags", Json::array({step(0, scene(), false), step(5, scene(), false)}), ""},
        {"only step", Json::array({step(0, scene(), true)}), kPlacement},
        {"first time later than 0", Json::array({step(500, play("fx"), true)}), kPlacement},
        {"second step of a time",
         Json::array({step(0, play("fx")), step(900, scene(), true), step(900, scene(), true)}), kPlacement},
        {"no effect before", Json::array({step(0, scene()), step(900, scene(), true)}), kEffect},
        {"two effects before", Json::array({step(0, play("fx")), step(0, play("fx")), step(9, scene(), true)}),
         kEffect},
        {"effect without asset",
         Json::array({step(0, json_text(R"({"type": "effect.play"})")), step(9, scene(), true)}), kEffect},
        {"effect with empty asset", Json::array({step(0, play("")), step(9, scene(), true)}), kEffect},
        {"unknown asset", Json::array({step(0, play("nothing")), step(9, scene(), true)}), ""},
        {"image asset", Json::array({step(0, play("picture")), step(9, scene(), true)}), kEffect},
        {"world effect", Json::array({step(0, play("fx_world")), step(9, scene(), true)}), kEffect},
        {"effect without metadata", Json::array({step(0, play("fx_plain")), step(9, scene(), true)}), ""},
        {"kind and target not texts", Json::array({step(0, play("fx_odd")), step(9, scene(), true)}), ""},
        {"record not an object", Json::array({step(0, play("weird")), step(9, scene(), true)}), ""},
        {"text flag", Json::array({step(0, play("fx")), step(9, scene(), "true")}), kFlag},
        {"number flag at the first time", Json::array({step(0, play("fx"), 1)}), kFlag},
        // 1600 and 1600.0 are two times, so the second starts a time of its own.
        {"integer and float times",
         Json::array({step(0, play("fx")), step(1600, play("fx")), step(1600.0, scene(), true)}), ""},
        {"steps not objects", Json::array({1, step(5, scene(), true)}), kEffect},
    };
    for (const auto& c : cases) EXPECT_EQ(effect_message_of(document_with(c.steps)), c.message) << c.name;
}

TEST(EffectSync, WhichAutomationsAreChecked) {
    // A flagged first step fails with kPlacement whatever the assets are, so the result depends
    // only on whether the timeline is looked at.
    const Json bad = Json::array({step(0, scene(), true)});
    const Json bad_automation = Json::object({{"actions", Json::array({timeline(bad)})}});
    // Edit operations: an upsert into automations and an automation upsert.
    EXPECT_EQ(effect_message_of(Json::object({{"operations", Json::array({Json::object(
                  {{"type", "collection.upsert"}, {"collection", "automations"}, {"entity", bad_automation}})})}})),
              kPlacement);
    EXPECT_EQ(effect_message_of(Json::object({{"operations", Json::array({Json::object(
                  {{"type", "automation.upsert"}, {"value", bad_automation}})})}})),
              kPlacement);
    // The same faulty automation goes unnoticed under another collection, and a value or an
    // operation that is not an object is skipped without an error.
    EXPECT_EQ(effect_message_of(Json::object({{"operations", Json::array({Json::object(
                  {{"type", "collection.upsert"}, {"collection", "scene_presets"}, {"entity", bad_automation}}),
                  Json::object({{"type", "automation.upsert"}, {"value", 5}}), 7})}})),
              "");
    // A timeline inside a step, or one whose steps are no array, is not looked at.
    EXPECT_EQ(effect_message_of(document_with(Json::array({step(0, timeline(bad))}))), "");
    EXPECT_EQ(effect_message_of(json_text(R"({"automations": {"a": {"actions": [
        {"type": "timeline.start", "steps": {"0": {"sync_with_previous_effect": true}}}]}, "b": 1}})")),
              "");

    // Automations of the document come first, in key order.
    const Json flag_error = Json::object({{"actions", Json::array({timeline(Json::array({step(0, scene(), 2)}))})}});
    Json both = Json::object({{"automations", {{"b", bad_automation}, {"c", flag_error}}},
                              {"operations", Json::array({Json::object({{"type", "automation.upsert"},
                                                                        {"value", flag_error}})})}});
    EXPECT_EQ(effect_message_of(both), kPlacement);
    // "a" sorts before "b", so its error now comes first although it was added last.
    both["automations"]["a"] = flag_error;
    EXPECT_EQ(effect_message_of(both), kFlag);
}

TEST(EffectSync, EntryPointsBindTheirLookups) {
    const Json document = document_with(Json::array({step(0, play("picture")), step(9, scene(), true)}));
    ProjectState state;
    // The state has no assets yet, so the picture is unknown and passes. Once the lookup is in
    // place, the same document is refused because the asset is an image.
    EXPECT_TRUE(check_automation_effect_sync(document, state));
    state.assets = effect_lookup();
    EXPECT_EQ(check_automation_effect_sync(document, state), std::unexpected(kEffect));
    EXPECT_EQ(check_archive_automation_effect_sync(document, effect_lookup()), std::unexpected(kEffect));
    // An import with an empty lookup passes for the same reason: an asset that is not found is no
    // error in this check.
    EXPECT_TRUE(check_import_automation_effect_sync(document, AssetLookup{}));
}

}  // namespace
}  // namespace corvalen::local_authoring
