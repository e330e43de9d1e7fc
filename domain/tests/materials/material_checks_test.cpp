/*
 * Checks panorama settings and material textures against the kinds in an asset table. The two
 * families report in opposite ways: a panorama check holds a value when it accepts and the refusal
 * text as its error, while check_material_textures holds a value when it refuses. Copying an
 * assertion from one to the other therefore needs its sense reversed.
 */
#include "corvalen/domain/material_checks.h"

#include <gtest/gtest.h>

#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;

// "kindless" is listed without a kind and is refused as no image, while an id with no entry at all
// is accepted.
const Json kSources = json(R"({"img":{"kind":"image"},"tex":{"kind":"texture"},"model":{"kind":"model"},
                               "kindless":{},"audio":{"kind":"audio"}})");

struct PanoramaCase {
    const char* environment;
    const char* refusal;  // empty: accepted
};

TEST(PanoramaBackground, ChecksRunInOrder) {
    const std::string id201(201, 'a');
    // The order is: settings without an image, then the id, then its kind, then the ranges.
    // Presence is enough for the first step, so a null panorama_intensity without an image is
    // refused. Both ends of the ranges are allowed: 360.0 passes and 360.5 fails, 10 passes and
    // 10.01 fails. A rotation given as the text "90" gets the range message too.
    const PanoramaCase cases[] = {
        {R"("not an object")", ""},
        {R"({})", ""},
        {R"({"panorama_intensity":null})", "パノラマ背景の向きや明るさを指定するには画像が必要です"},
        {R"({"panorama_rotation_deg":10})", "パノラマ背景の向きや明るさを指定するには画像が必要です"},
        {R"({"panorama_asset_id":null})", "パノラマ背景には有効な画像素材IDを指定してください"},
        {R"({"panorama_asset_id":""})", "パノラマ背景には有効な画像素材IDを指定してください"},
        {R"({"panorama_asset_id":"model"})", "パノラマ背景には画像素材を選択してください"},
        {R"({"panorama_asset_id":"kindless"})", "パノラマ背景には画像素材を選択してください"},
        {R"({"panorama_asset_id":"unknown"})", ""},
        {R"({"panorama_asset_id":"img","panorama_rotation_deg":-360,"panorama_intensity":0})", ""},
        {R"({"panorama_asset_id":"img","panorama_rotation_deg":360.0,"panorama_intensity":10})", ""},
        {R"({"panorama_asset_id":"img","panorama_rotation_deg":360.5})", "パノラマ背景の向きは-360〜360度で指定してください"},
        {R"({"panorama_asset_id":"img","panorama_rotation_deg":"90"})", "パノラマ背景の向きは-360〜360度で指定してください"},
        {R"({"panorama_asset_id":"img","panorama_intensity":-0.1})", "パノラマ背景の明るさは0以上10以下で指定してください"},
        {R"({"panorama_asset_id":"img","panorama_intensity":10.01})", "パノラマ背景の明るさは0以上10以下で指定してください"},
        {R"({"panorama_asset_id":"img","panorama_intensity":-1})", "パノラマ背景の明るさは0以上10以下で指定してください"},
    };
    for (const auto& c : cases) {
        const auto result = check_panorama_background_with_sources(json(c.environment), &kSources);
        if (*c.refusal == '\0') {
            EXPECT_TRUE(result.has_value()) << c.environment;
        } else {
            ASSERT_FALSE(result.has_value()) << c.environment;
            EXPECT_EQ(result.error(), c.refusal) << c.environment;
        }
    }
}

TEST(PanoramaBackground, IdLengthCountsBytes) {
    std::string ok, too_long;
    // The character takes three bytes in UTF-8, so 66 of them make 198 bytes and pass, and one
    // more makes 201 and fails. A limit on characters would accept both.
    for (int i = 0; i < 66; ++i) ok += "画";
    too_long = ok + "画";  // 201 bytes
    EXPECT_TRUE(check_panorama_background_with_sources(Json{{"panorama_asset_id", ok}}, &kSources));
    EXPECT_FALSE(check_panorama_background_with_sources(Json{{"panorama_asset_id", too_long}}, &kSources));
    EXPECT_FALSE(check_panorama_background_with_sources(Json{{"panorama_asset_id", std::string(201, 'a')}}, &kSources));
}

TEST(PanoramaBackground, SucceedsWithTheAssetIdAndUsesTheStateSources) {
    const auto unknown = check_panorama_background(json(R"({"panorama_asset_id":"unknown"})"), json("{}"));
    ASSERT_TRUE(unknown.has_value());
    // The arrow step reaches the accepted result and value() the id inside it. An id without a
    // source entry is accepted and handed back unchanged.
    EXPECT_EQ(unknown->value(), "unknown");
    // Without an asset source table no asset is refused for its kind.
    EXPECT_TRUE(check_panorama_background(json(R"({"panorama_asset_id":"model"})"), json(R"({"_asset_use_sources":[]})")));
    // The environment is the same as in the accepted call before it. Only the table differs, so
    // the refusal must come from the sources in the state.
    EXPECT_FALSE(check_panorama_background(json(R"({"panorama_asset_id":"model"})"),
                                           json(R"({"_asset_use_sources":{"model":{"kind":"model"}}})")));
}

TEST(MaterialTextures, DepthBackgroundAndPbrTextures) {
    // texture_asset_id matters for interior_mapping and is ignored under pbr. The PBR fields are
    // checked under other presets and without one too, so an interior_mapping with a good texture
    // still fails for its alpha_asset_id. A numeric id and a material that is not an object are
    // passed over.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"preset":"interior_mapping"})", ""},
        {R"({"preset":"interior_mapping","parameters":{"texture_asset_id":"model"}})", "奥行き背景には画像素材を選択してください。"},
        {R"({"preset":"pbr","parameters":{"texture_asset_id":"model"}})", ""},
        {R"({"preset":"pbr","parameters":{"base_color_asset_id":"img","normal_asset_id":"audio"}})",
         "PBRテクスチャには画像素材を選択してください。"},
        {R"({"parameters":{"base_color_asset_id":5}})", ""},
        {R"({"preset":"interior_mapping","parameters":{"texture_asset_id":"tex","alpha_asset_id":"model"}})",
         "PBRテクスチャには画像素材を選択してください。"},
        {R"({"parameters":{"environment_asset_id":"kindless"}})", "PBRテクスチャには画像素材を選択してください。"},
        {R"([1])", ""},
    };
    for (const auto& [material, refusal] : cases) {
        const auto result = check_material_textures(json(material), &kSources);
        // An empty refusal in the table means that the result must hold nothing, the reverse of
        // the panorama loop above.
        if (*refusal == '\0') {
            EXPECT_FALSE(result.has_value()) << material;
        } else {
            ASSERT_TRUE(result.has_value()) << material;
            EXPECT_EQ(*result, refusal) << material;
        }
    }
}

}  // namespace
}  // namespace corvalen::domain
