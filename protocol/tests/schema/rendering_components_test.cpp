// The "rendering-components" document and the record writers behind its
// example values.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/rendering_components.h"
#include "corvalen/protocol/schema_catalogue.h"

namespace corvalen::protocol {
namespace {

// Builds the document once in each schema test and compares pieces of it with literal compact
// JSON, so key order, number form and keyword presence all count as much as the values. The first
// two tests go from the top-level keys down to single definitions, and the third checks the stored
// examples. The last test calls the record writers directly with default or boundary values, to
// fix which fields they leave out. No state is shared between tests.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

std::string compact(const Json& value) { return to_compact_json(value); }

TEST(RenderingComponents, TopLevelAndDefinitions) {
    Json doc = rendering_components_root_schema();
    // The comparison is between vectors, so it fails on a changed order as well as on a missing or
    // extra key. The lists are in byte order, which puts "$" names ahead of letters.
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"$defs", "$schema", "anyOf", "description", "examples", "title"}));
    EXPECT_EQ(doc["title"], "RenderingComponent");
    EXPECT_EQ(keys_of(doc["$defs"]),
              (std::vector<std::string>{"EffectVolumeDimension", "HexColor", "ImageAssetId", "InteriorLayout",
                                        "InteriorMaterial", "InteriorParameters", "PbrAlphaMode", "PbrMaterial",
                                        "PbrParameters", "PbrUvTransform", "Rain", "Subsurface",
                                        "SubsurfaceMaterial", "VolumetricFog"}));
    EXPECT_EQ(doc["description"],
              "描画用コンポーネント。object.set_componentのcomponentとvalueに対応する設定例です。SSSはメッシュ/モデル、霧と雨は専用のvolume、奥行き背景は平面メッシュ、PBRテクスチャは基本形状メッシュのmaterialに設定します。");
    // Each row gives the component key and the definition it refers to. "material" occurs twice
    // because two record types share that key, so a row is identified by its position and not by
    // its key.
    const char* alternatives[][2] = {{"subsurface", "Subsurface"},
                                     {"volumetric_fog", "VolumetricFog"},
                                     {"rain", "Rain"},
                                     {"material", "InteriorMaterial"},
                                     {"material", "PbrMaterial"}};
    // ASSERT ends the test here if the count differs, so the loop below cannot index past the last
    // alternative.
    ASSERT_EQ(doc["anyOf"].size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const std::string key = alternatives[i][0];
        // For i = 0 this expects an object whose single allowed and required key is "subsurface",
        // with "$ref" "#/$defs/Subsurface". As additional properties are refused, a value can
        // carry one component at a time.
        EXPECT_EQ(compact(doc["anyOf"][i]), R"({"additionalProperties":false,"properties":{")" + key +
                                                R"(":{"$ref":"#/$defs/)" + alternatives[i][1] + R"("}},"required":[")" +
                                                key + R"("],"type":"object"})");
    }
    // The lookup answers the name with this very document.
    EXPECT_EQ(compact(*protocol_root_schema("rendering-components")), compact(doc));
}

TEST(RenderingComponents, SmallNamedTypesAndRecords) {
    // Held by value: the references taken from defs further down would dangle if they pointed into
    // the temporary document.
    Json defs = rendering_components_root_schema()["$defs"];
    EXPECT_EQ(compact(defs["HexColor"]), R"({"pattern":"^#[0-9a-fA-F]{6}$","type":"string"})");
    EXPECT_EQ(compact(defs["ImageAssetId"]),
              R"({"description":"登録済み画像素材のID（200バイト以内）。","maxLength":200,"minLength":1,"type":"string"})");
    // The lower bound is exclusive and the upper is not: 0.0 is refused and 1000.0 is accepted.
    // The text also pins "0.0" and "1000.0", so bounds written as integers would fail.
    EXPECT_EQ(compact(defs["EffectVolumeDimension"]),
              R"({"exclusiveMinimum":0.0,"format":"double","maximum":1000.0,"type":"number"})");
    EXPECT_EQ(compact(defs["InteriorLayout"]), R"({"enum":["back_wall","atlas_3x2"],"type":"string"})");
    EXPECT_EQ(compact(defs["PbrAlphaMode"]), R"({"enum":["opaque","mask","blend"],"type":"string"})");

    EXPECT_EQ(keys_of(defs["Subsurface"]), (std::vector<std::string>{"additionalProperties", "properties", "required", "type"}));
    EXPECT_EQ(compact(defs["Subsurface"]["properties"]["materials"]["maxItems"]), "64");
    EXPECT_EQ(compact(defs["SubsurfaceMaterial"]["properties"]["strength"]),
              R"({"format":"double","maximum":1.0,"minimum":0.0,"type":"number"})");
    // Object keys come out sorted, but a "required" array keeps its own order. Here "index" stands
    // first although "color" sorts before it.
    EXPECT_EQ(compact(defs["SubsurfaceMaterial"]["required"]), R"(["index","enabled","color","strength","thickness"])");
    EXPECT_EQ(defs["SubsurfaceMaterial"]["properties"]["index"]["maximum"], 255);
    EXPECT_EQ(compact(defs["VolumetricFog"]["properties"]["anisotropy"]),
              R"({"format":"double","maximum":0.9,"minimum":-0.9,"type":"number"})");
    EXPECT_EQ(compact(defs["Rain"]["required"]), R"(["intensity","size"])");

    const Json& interior = defs["InteriorMaterial"];
    // This definition is a "oneOf" with a single branch, so the keywords that constrain the record
    // sit one level down, in element 0.
    EXPECT_EQ(keys_of(interior), std::vector<std::string>{"oneOf"});
    ASSERT_EQ(interior["oneOf"].size(), 1u);
    EXPECT_EQ(keys_of(interior["oneOf"][0]), (std::vector<std::string>{"description", "properties", "required", "type"}));
    EXPECT_EQ(compact(interior["oneOf"][0]["required"]), R"(["preset","parameters"])");
    EXPECT_EQ(compact(interior["oneOf"][0]["properties"]["preset"]), R"({"const":"interior_mapping","type":"string"})");

    const Json& parameters = defs["InteriorParameters"];
    // Without "additionalProperties" the schema accepts unknown keys in interior parameters,
    // unlike the closed UV transform checked below.
    EXPECT_FALSE(parameters.contains("additionalProperties"));
    EXPECT_EQ(compact(parameters["required"]), R"(["layout","depth_m"])");
    EXPECT_EQ(compact(parameters["properties"]["depth_m"]),
              R"({"description":"ローカル空間の奥行き（メートル）。","format":"double","maximum":1000.0,"minimum":0.001,"type":"number"})");
    // Optional fields stay plain: absent when unset, never null.
    EXPECT_EQ(compact(parameters["properties"]["texture_asset_id"]),
              R"({"description":"画像素材のID（200バイト以内）。省略すると色だけの背景になります。","maxLength":200,"minLength":1,"type":"string"})");
    EXPECT_EQ(compact(parameters["properties"]["base_color"]), R"({"$ref":"#/$defs/HexColor"})");

    const Json& pbr = defs["PbrMaterial"];
    EXPECT_EQ(compact(pbr["properties"]["preset"]), R"({"const":"pbr","type":"string"})");
    // "preset" is optional here but required in the interior material. A material of just
    // {"parameters":{}} can therefore match the PBR alternative but not the interior one.
    EXPECT_EQ(compact(pbr["required"]), R"(["parameters"])");

    const Json& pbr_parameters = defs["PbrParameters"];
    // There is no "required" key, so an empty parameter object is valid. Conditions between fields
    // are carried by "dependentSchemas" instead.
    EXPECT_EQ(keys_of(pbr_parameters),
              (std::vector<std::string>{"dependentSchemas", "description", "properties", "type"}));
    EXPECT_EQ(pbr_parameters["properties"].size(), 19u);
    // A dependent schema applies when its key is present. "alpha_cutoff" beside
    // "alpha_mode":"blend" is refused, while "alpha_asset_id" accepts "mask" or "blend". The inner
    // "required" matters because "properties" alone would let a missing "alpha_mode" pass.
    EXPECT_EQ(compact(pbr_parameters["dependentSchemas"]),
              R"({"alpha_asset_id":{"properties":{"alpha_mode":{"enum":["mask","blend"]}},"required":["alpha_mode"]},)"
              R"("alpha_cutoff":{"properties":{"alpha_mode":{"const":"mask"}},"required":["alpha_mode"]},)"
              R"("environment_intensity":{"required":["environment_asset_id"]},)"
              R"("environment_rotation_deg":{"required":["environment_asset_id"]},)"
              R"("height_scale":{"required":["height_asset_id"]},"parallax_scale":{"required":["height_asset_id"]}})");
    EXPECT_EQ(compact(pbr_parameters["properties"]["alpha_cutoff"]),
              R"({"default":0.5,"description":"mask専用。アルファがしきい値未満の箇所を透明にします。","exclusiveMinimum":0.0,)"
              R"("format":"double","maximum":1.0,"type":"number"})");
    // The description sits next to "$ref", so the field keeps its own text while sharing the ID
    // limits. "uv_transform" has no text of its own and is a bare reference.
    EXPECT_EQ(compact(pbr_parameters["properties"]["normal_asset_id"]),
              R"({"$ref":"#/$defs/ImageAssetId","description":"法線（接空間、+Y）。"})");
    EXPECT_EQ(compact(pbr_parameters["properties"]["uv_transform"]), R"({"$ref":"#/$defs/PbrUvTransform"})");
    const std::pair<const char*, const char*> defaults[] = {
        {"height_scale", "1.0"}, {"parallax_scale", "0.0"},       {"roughness", "0.7"},
        {"metalness", "0.05"},   {"environment_intensity", "1.0"}, {"environment_rotation_deg", "0.0"},
        {"alpha_cutoff", "0.5"}, {"opacity", "1.0"},
    };
    // Defaults are compared as text, so 1 in place of 1.0 would fail. The field name is streamed
    // out to show which row broke.
    for (const auto& [field, value] : defaults) {
        EXPECT_EQ(compact(pbr_parameters["properties"][field]["default"]), value) << field;
    }

    const Json& uv = defs["PbrUvTransform"];
    EXPECT_EQ(uv["additionalProperties"], false);
    // With nothing required and unknown keys refused, {} is a valid transform, and it is what the
    // writer gives for an unset one.
    EXPECT_FALSE(uv.contains("required"));
    // Equal "minItems" and "maxItems" make this exactly a pair. [4.0,2.0] from the examples fits,
    // while a repeat of 0.0 falls below the 0.01 minimum.
    EXPECT_EQ(compact(uv["properties"]["repeat"]),
              R"({"default":[1.0,1.0],"description":"左下を起点とする繰り返し回数 [U, V]。",)"
              R"("items":{"format":"double","maximum":1024.0,"minimum":0.01,"type":"number"},"maxItems":2,"minItems":2,"type":"array"})");
}

TEST(RenderingComponents, EightExamplesWrittenByTheRecordWriters) {
    Json examples = rendering_components_root_schema()["examples"];
    ASSERT_EQ(examples.size(), 8u);
    EXPECT_EQ(compact(examples[0]),
              R"({"subsurface":{"materials":[{"color":"#ffbbaa","enabled":true,"index":0,"strength":0.4,"thickness":0.3}]}})");
    // Compact text shows 0 alike for signed and unsigned integers, so the stored number type needs
    // its own check.
    EXPECT_TRUE(examples[0]["subsurface"]["materials"][0]["index"].is_number_unsigned());
    EXPECT_EQ(compact(examples[1]),
              R"({"volumetric_fog":{"anisotropy":0.25,"color":"#bdd5ed","density":0.1,"enabled":true,"size":[8.0,3.0,8.0]}})");
    EXPECT_EQ(compact(examples[2]), R"({"rain":{"intensity":0.4,"size":[12.0,6.0,12.0]}})");
    EXPECT_EQ(compact(examples[3]),
              R"({"material":{"parameters":{"base_color":"#8090a0","depth_m":2.0,"layout":"back_wall",)"
              R"("texture_asset_id":"image.room"},"preset":"interior_mapping"}})");
    EXPECT_EQ(compact(examples[4]["material"]["parameters"]["layout"]), R"("atlas_3x2")");
    // The mask example satisfies the dependent schemas: "alpha_cutoff" comes with
    // "alpha_mode":"mask", and "height_scale" comes with "height_asset_id".
    EXPECT_EQ(compact(examples[5]),
              R"({"material":{"parameters":{"alpha_asset_id":"image.alpha","alpha_cutoff":0.5,"alpha_mode":"mask",)"
              R"("ao_asset_id":"image.ao","base_color_asset_id":"image.base_color","emissive_asset_id":"image.emissive",)"
              R"("environment_asset_id":"image.environment","height_asset_id":"image.height","height_scale":0.4,)"
              R"("metalness_asset_id":"image.metalness","normal_asset_id":"image.normal",)"
              R"("roughness_asset_id":"image.roughness","uv_transform":{"offset":[0.25,-0.125],"repeat":[4.0,2.0],)"
              R"("rotation_deg":30.0}},"preset":"pbr"}})");
    EXPECT_EQ(examples[5]["material"]["parameters"].size(), 13u);
    // The blend example carries "opacity" and no "alpha_cutoff", since a cutoff is allowed with
    // "mask" alone.
    EXPECT_EQ(compact(examples[6]),
              R"({"material":{"parameters":{"alpha_asset_id":"image.alpha","alpha_mode":"blend",)"
              R"("base_color_asset_id":"image.base_color","opacity":0.65},"preset":"pbr"}})");
    // The opaque example names no alpha image, because "alpha_asset_id" would demand "mask" or
    // "blend". Its environment and parallax settings come with the image IDs they depend on.
    EXPECT_EQ(compact(examples[7]),
              R"({"material":{"parameters":{"alpha_mode":"opaque","base_color_asset_id":"image.base_color",)"
              R"("environment_asset_id":"image.environment","environment_intensity":1.2,)"
              R"("environment_rotation_deg":90.0,"height_asset_id":"image.height","metalness":0.9,)"
              R"("parallax_scale":0.02,"roughness":0.2},"preset":"pbr"}})");
}

TEST(RenderingComponents, WritersLeaveUnsetFieldsOut) {
    EXPECT_EQ(compact(write_pbr_parameters(PbrParameters{})), "{}");
    EXPECT_EQ(compact(write_pbr_uv_transform(PbrUvTransform{})), "{}");
    // An unset preset is left out, but "parameters" is written even when empty because the schema
    // requires it.
    EXPECT_EQ(compact(write_pbr_material(PbrMaterial{})), R"({"parameters":{}})");
    InteriorParameters atlas;
    atlas.layout = InteriorLayout::Atlas3x2;
    atlas.depth_m = 1.0;
    EXPECT_EQ(compact(write_interior_parameters(atlas)),
              R"({"depth_m":1.0,"layout":"atlas_3x2"})");
    // The writer adds the "material" wrapper from the record's type. Layout and depth are required
    // and so appear at their defaults. The depth of 0.0 is below the schema's 0.001 minimum, which
    // shows that the writer does not check ranges.
    EXPECT_EQ(compact(write_rendering_component(InteriorMaterial{})),
              R"({"material":{"parameters":{"depth_m":0.0,"layout":"back_wall"},"preset":"interior_mapping"}})");
    EXPECT_EQ(compact(write_subsurface(Subsurface{})), R"({"materials":[]})");
    // 255 is the highest index the schema accepts. The false flag and the zero thickness must
    // still be written: these are plain fields, for which a zero value does not mean unset.
    SubsurfaceMaterial last{.index = 255, .enabled = false, .color = "#000000", .strength = 1.0, .thickness = 0.0};
    EXPECT_EQ(compact(write_subsurface_material(last)),
              R"({"color":"#000000","enabled":false,"index":255,"strength":1.0,"thickness":0.0})");
    EXPECT_EQ(compact(write_pbr_alpha_mode(PbrAlphaMode::Blend)), R"("blend")");
    VolumetricFog fog;
    fog.size = {1.0, 2.0, 3.0};
    EXPECT_EQ(compact(write_volumetric_fog(fog)),
              R"({"anisotropy":0.0,"color":"","density":0.0,"enabled":false,"size":[1.0,2.0,3.0]})");
}

}  // namespace
}  // namespace corvalen::protocol
