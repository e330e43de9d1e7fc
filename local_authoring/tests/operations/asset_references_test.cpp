/*
 * Checks that the asset ids in a document lead to assets of a fitting kind, across scene
 * backgrounds, level-of-detail sets, placed models, object and scene materials, and materials set
 * by automations. Most tests build a small document, run it through `message_of` against the fixed
 * table from `lookup`, and compare the whole message, where an empty one means a pass. Since a
 * check reports a single problem, some cases hold two faults to pin down which is found first. The
 * last test uses a project state instead, where a model's status counts as well as its kind.
 */
#include <gtest/gtest.h>

#include "corvalen/local_authoring/project_operations.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;

// The messages are compared whole, so a change of wording in the checks has to be made here too.
// This one covers an id that is missing its proper form (empty, too long or not a string); the
// next covers a well-formed id of an asset that is no image.
const std::string kPanoramaId = "パノラマ背景には有効な画像素材IDを指定してください";
const std::string kPanoramaKind = "パノラマ背景には画像素材を選択してください";
const std::string kRotation = "パノラマ背景の向きは-360〜360度で指定してください";
const std::string kIntensity = "パノラマ背景の明るさは0以上10以下で指定してください";
// For a background that gives a rotation or brightness but has no image key at all.
const std::string kNeedsImage = "パノラマ背景の向きや明るさを指定するには画像が必要です";
const std::string kLod = "距離別モデルには検証済みのGLB/glTFモデル素材を選択してください。";
const std::string kModel = "配置モデルには検証済みのGLB/glTFまたはVRM 1.0素材を選択してください。";
const std::string kDepth = "奥行き背景には画像素材を選択してください。";
const std::string kPbr = "PBRテクスチャには画像素材を選択してください。";

// One asset for each kind the checks tell apart, with short ids the cases refer to. The id
// "unknown" is left out on purpose: the cases use it for an asset that is not listed.
AssetLookup lookup() {
    AssetLookup assets;
    for (const auto& [id, kind] : std::vector<std::pair<std::string, std::string>>{
             {"img", "image"}, {"tex", "texture"}, {"chr", "character_image"}, {"glb", "model"},
             {"vrm", "avatar_model"}, {"snd", "audio"}}) {
        assets.emplace(id, Json::object({{"kind", kind}}));
    }
    // Two malformed records: an object without a kind, and a value that is no object. Both count
    // as the wrong kind, not as unlisted.
    assets.emplace("kindless", Json::object());
    assets.emplace("odd", Json("not a record"));
    return assets;
}

// Turns a check into one comparable string: empty for a pass, otherwise the error text.
std::string message_of(const Json& document) {
    const auto checked = check_document_asset_kinds(document, lookup());
    return checked ? "" : checked.error();
}

// The smallest document with a background: a single scene preset holding the given environment.
Json background(Json environment) {
    return Json::object({{"scene_presets", {{"s", {{"environment", std::move(environment)}}}}}});
}

TEST(DocumentAssets, SceneBackgrounds) {
    // The id limit is 200 and counts bytes. The first id is exactly 200 and passes; the second is
    // only 67 characters, but at three UTF-8 bytes each it comes to 201 and is refused.
    const std::string id200(200, 'a');
    std::string kana201;
    for (int i = 0; i < 67; ++i) kana201 += "あ";
    struct Case {
        Json environment;
        std::string message;
    };
    // The limits are inclusive: 360, -360, 0 and 10 pass, while 360.5, -360.01, -0.1 and 10.01 do
    // not. An unlisted id passes here, though a listed one of the wrong kind is refused. What
    // counts is whether a key is present, not its value: a null rotation beside an image is a bad
    // rotation, and a null brightness without an image still asks for the image.
    const Case cases[] = {
        {json_text(R"({"panorama_asset_id": "img"})"), ""},
        {json_text(R"({"panorama_asset_id": "unknown", "panorama_rotation_deg": 360, "panorama_intensity": 0})"), ""},
        {json_text(R"({"panorama_asset_id": "tex", "panorama_rotation_deg": -360, "panorama_intensity": 10})"), ""},
        {json_text(R"({"panorama_asset_id": "chr", "panorama_rotation_deg": 90.5, "panorama_intensity": 2.5})"), ""},
        {Json::object({{"panorama_asset_id", id200}}), ""},
        {Json::object({{"panorama_asset_id", kana201}}), kPanoramaId},
        {json_text(R"({"panorama_asset_id": ""})"), kPanoramaId},
        {json_text(R"({"panorama_asset_id": null})"), kPanoramaId},
        {json_text(R"({"panorama_asset_id": 5})"), kPanoramaId},
        {json_text(R"({"panorama_asset_id": "snd"})"), kPanoramaKind},
        {json_text(R"({"panorama_asset_id": "kindless"})"), kPanoramaKind},
        {json_text(R"({"panorama_asset_id": "odd"})"), kPanoramaKind},
        {json_text(R"({"panorama_asset_id": "img", "panorama_rotation_deg": 360.5})"), kRotation},
        {json_text(R"({"panorama_asset_id": "img", "panorama_rotation_deg": -360.01})"), kRotation},
        {json_text(R"({"panorama_asset_id": "img", "panorama_rotation_deg": "90"})"), kRotation},
        {json_text(R"({"panorama_asset_id": "img", "panorama_rotation_deg": null})"), kRotation},
        {json_text(R"({"panorama_asset_id": "img", "panorama_intensity": -0.1})"), kIntensity},
        {json_text(R"({"panorama_asset_id": "img", "panorama_intensity": 10.01})"), kIntensity},
        {json_text(R"({"panorama_asset_id": "img", "panorama_intensity": true})"), kIntensity},
        {json_text(R"({"panorama_intensity": null})"), kNeedsImage},
        {json_text(R"({"panorama_rotation_deg": 0})"), kNeedsImage},
        {json_text(R"({"other": 0})"), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(background(c.environment)), c.message) << to_compact_json(c.environment);
    }
    // A preset or environment of another shape is skipped.
    EXPECT_EQ(message_of(json_text(R"({"scene_presets": {"a": 1, "b": {"environment": [1]}}})")), "");
    // The first preset in key order decides.
    EXPECT_EQ(message_of(json_text(R"({"scene_presets": {
        "b": {"environment": {"panorama_asset_id": ""}},
        "a": {"environment": {"panorama_asset_id": "snd"}}}})")),
              kPanoramaKind);
}

TEST(DocumentAssets, ModelLevelsOfDetail) {
    struct Case {
        const char* sets;
        std::string message;
    };
    // Both the set's key and its levels must be listed assets of kind "model"; a VRM avatar will
    // not do, and an unlisted id is refused, unlike in a background. The key is checked even when
    // its levels are empty or no array. Levels without a string id, such as 3, "x" or {}, are
    // skipped.
    const Case cases[] = {
        {R"({"glb": [{"asset_id": "glb"}, {"asset_id": 3}, "x", {}]})", ""},
        {R"({"glb": {"not": "an array"}})", ""},
        {R"({"vrm": []})", kLod},
        {R"({"vrm": 5})", kLod},
        {R"({"unknown": []})", kLod},
        {R"({"glb": [{"asset_id": "vrm"}]})", kLod},
        {R"({"glb": [{"asset_id": "unknown"}]})", kLod},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(Json::object({{"model_lod_sets", json_text(c.sets)}})), c.message) << c.sets;
    }
    // This function returns true for a refusal. With null in place of the levels, the key's kind
    // alone decides.
    EXPECT_FALSE(model_lod_set_invalid("glb", nullptr, lookup()));
    EXPECT_TRUE(model_lod_set_invalid("img", nullptr, lookup()));
}

// An object with nothing but a model component, so that no other check can speak up.
Json with_model(std::string_view asset) {
    return Json::object({{"components", {{"model", {{"asset_id", asset}}}}}});
}

TEST(DocumentAssets, PlacedModelsAndMaterials) {
    struct Case {
        Json document;
        std::string message;
    };
    // A normal map that points at a model where an image is needed; used below to call the
    // material check directly.
    const Json pbr_model = json_text(R"({"preset": "pbr", "parameters": {"normal_asset_id": "glb"}})");
    // A placed model may be a VRM avatar, which a level-of-detail set refuses, but it must be
    // listed and have a fitting kind. Textures are looser: an unlisted id passes, as "unknown"
    // does for the ao texture, and only a listed asset of another kind is refused. An id that is
    // no string is skipped without ending the search: 4 and "img" get by, then "snd" is refused.
    const Case cases[] = {
        {Json::object({{"objects", {{"a", with_model("glb")}, {"b", with_model("vrm")}}}}), ""},
        {Json::object({{"objects", {{"a", with_model("unknown")}}}}), kModel},
        {Json::object({{"objects", {{"a", with_model("img")}}}}), kModel},
        {Json::object({{"objects", {{"a", with_model("kindless")}}}}), kModel},
        {json_text(R"({"objects": {"a": {"components": {"model": {"asset_id": 7}}}}})"), ""},
        {json_text(R"({"objects": {"a": {"components": [1]}, "b": 3}})"), ""},
        {json_text(R"({"objects": {"a": {"components": {"material": {"preset": "interior_mapping"}}}}})"), ""},
        {json_text(R"({"objects": {"a": {"components": {"material":
            {"preset": "interior_mapping", "parameters": {"texture_asset_id": "glb"}}}}}})"),
         kDepth},
        // Not interior mapping: the texture key is no PBR key and is not looked at.
        {json_text(R"({"objects": {"a": {"components": {"material":
            {"preset": "pbr", "parameters": {"texture_asset_id": "glb"}}}}}})"),
         ""},
        {json_text(R"({"objects": {"a": {"components": {"material":
            {"parameters": {"base_color_asset_id": 4, "alpha_asset_id": "img", "environment_asset_id": "snd"}}}}}})"),
         kPbr},
        {json_text(R"({"objects": {"a": {"components": {"material":
            {"parameters": {"ao_asset_id": "unknown", "emissive_asset_id": "chr"}}}}}})"),
         ""},
        // Depth background checked before the PBR textures of the same material.
        {json_text(R"({"objects": {"a": {"components": {"material": {"preset": "interior_mapping",
            "parameters": {"texture_asset_id": "snd", "normal_asset_id": "snd"}}}}}})"),
         kDepth},
        // A bad object comes before a bad scene override, whatever the keys.
        {json_text(R"({"objects": {"z": {"components": {"model": {"asset_id": "img"}}}},
            "scene_presets": {"a": {"object_overrides": {"a": {"components": {"material":
            {"parameters": {"normal_asset_id": "glb"}}}}}}}})"),
         kModel},
        {json_text(R"({"scene_presets": {"a": {"object_overrides": {"a": {"components": {"material":
            {"parameters": {"normal_asset_id": "glb"}}}}}}}})"),
         kPbr},
        // A bad level-of-detail set comes before a bad placed model.
        {json_text(R"({"objects": {"a": {"components": {"model": {"asset_id": "img"}}}},
            "model_lod_sets": {"img": []}})"),
         kLod},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(c.document), c.message) << to_compact_json(c.document);
    // Comparing with an unexpected value tests the failure and its message at once.
    EXPECT_EQ(check_material_assets(pbr_model, lookup()), std::unexpected(kPbr));
    // Parameters that are null hold no references, so the material passes.
    EXPECT_TRUE(check_material_assets(json_text(R"({"parameters": null})"), lookup()));
}

// A document with one automation that has one action, so the result depends on that action alone.
Json automation_with(Json action) {
    return Json::object({{"automations", {{"auto", {{"actions", Json::array({std::move(action)})}}}}}});
}

TEST(DocumentAssets, MaterialsSetByAutomations) {
    const Json bad_material = json_text(R"({"parameters": {"normal_asset_id": "snd"}})");
    // The action carries its material directly, and the material's normal map is a sound.
    const Json direct = Json::object({{"type", "object.set_material"}, {"material", bad_material}});
    EXPECT_EQ(message_of(automation_with(direct)), kPbr);
    // One letter more in the type and the same bad material is no longer looked at: the type must
    // match exactly.
    Json other_type = direct;
    other_type["type"] = "object.set_materials";
    EXPECT_EQ(message_of(automation_with(other_type)), "");

    // The same action one level down, as a timeline step at 0 ms: the check goes into the steps
    // and finds it.
    Json timeline = Json::object({{"type", "timeline.start"},
                                  {"steps", Json::array({Json::object({{"at_ms", 0}, {"action", direct}})})}});
    EXPECT_EQ(message_of(automation_with(timeline)), kPbr);
    // A timeline that its rules refuse is looked at as one action only.
    timeline["steps"][0]["at_ms"] = -1;
    // With a step at -1 ms the steps are not entered, and the timeline action has no material of
    // its own, so nothing is reported.
    EXPECT_EQ(message_of(automation_with(timeline)), "");
    // Actions that are no array and an automation that is no object are skipped, not refused.
    EXPECT_EQ(message_of(json_text(R"({"automations": {"a": {"actions": {"x": 1}}, "b": 4}})")), "");
}

TEST(DocumentAssets, ValuesWithoutReferencesPass) {
    // Values that are not documents, such as an edit batch, an array or null, pass because they
    // hold none of the keys looked for.
    EXPECT_EQ(message_of(json_text(R"({"operations": [{"type": "object.create"}], "lease_token": "t"})")), "");
    EXPECT_EQ(message_of(Json::array({1, 2})), "");
    EXPECT_EQ(message_of(nullptr), "");
    ProjectState state;
    state.assets = lookup();
    // The project form takes its assets from the state, the archive form from a lookup passed in;
    // both judge a placed model by its kind.
    EXPECT_EQ(check_document_assets(Json::object({{"objects", {{"a", with_model("snd")}}}}), state),
              std::unexpected(kModel));
    // A default ReferenceCheck is a pass, so the comparison expects no error.
    EXPECT_EQ(check_archive_document_assets(Json::object({{"objects", {{"a", with_model("glb")}}}}), lookup()),
              ReferenceCheck{});
}

// regression: a model whose upload the check refused could be placed. A
// project's model must have passed its check ("ready", or "missing": listed
// without its file); an archive's listed entries carry no such state.
TEST(DocumentAssets, AModelWhoseCheckDidNotPassIsRefusedInTheProject) {
    ProjectState project;
    for (const auto& [id, status] : std::vector<std::pair<std::string, Json>>{
             {"ready", "ready"}, {"missing", "missing"}, {"unstated", nullptr}, {"uploading", "uploading"},
             {"validating", "validating"}, {"failed", "failed"}, {"rejected", "rejected"}}) {
        Json record = Json::object({{"kind", "model"}});
        // A null in the table means the record gets no status key at all, which is not the same as
        // a null status.
        if (!status.is_null()) record["status"] = status;
        project.assets.emplace(id, std::move(record));
    }
    // Every asset here is a model, so the status alone decides. A record without a status passes
    // like "ready" and "missing"; the other four are refused.
    for (const auto& [id, passes] : std::vector<std::pair<std::string, bool>>{
             {"ready", true}, {"missing", true}, {"unstated", true}, {"uploading", false},
             {"validating", false}, {"failed", false}, {"rejected", false}}) {
        const Json placed = Json::object({{"objects", {{"a", with_model(id)}}}});
        // The set belongs to "ready", which passes, so only the level's id can cause a refusal.
        const Json levels = Json::object({{"model_lod_sets", {{"ready", Json::array({{{"asset_id", id}}})}}}});
        const auto placed_check = check_document_assets(placed, project);
        const auto levels_check = check_document_assets(levels, project);
        // The status rule holds in both places, each with its own message: "failed" gives the
        // placed-model text here and the level-of-detail text below.
        EXPECT_EQ(placed_check ? "" : placed_check.error(), passes ? "" : kModel) << id;
        EXPECT_EQ(levels_check ? "" : levels_check.error(), passes ? "" : kLod) << id;
        // What the trial play reads, and an archive's listing, look at kinds.
        EXPECT_TRUE(check_document_assets(placed, project, UncheckedModels::Pass)) << id;
        // Same records, status included, but the archive check does not look at it, so even
        // "rejected" passes.
        EXPECT_TRUE(check_archive_document_assets(placed, project.assets)) << id;
    }
}

}  // namespace
}  // namespace corvalen::local_authoring
