/*
 * Checks validate_pbr_material, is_primitive_geometry and validate_panorama_background; the two
 * validators yield a message that is empty when the input is accepted. The material rules apply in
 * stages: first whether the preset fits, then whether the object is a plain primitive mesh, then
 * the values themselves. The value tests therefore use a helper with a fixed box mesh that passes
 * the first two stages. A separate table varies kind, components and material to test those
 * stages.
 */
#include "corvalen/validation/pbr.h"

#include <string>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::JsonCase;
using testing::message_of;

// A primitive mesh without a model: every PBR rule applies.
std::string pbr_on_mesh(const char* parameters) {
    // The parameters are pasted in as raw JSON, so they must be one complete value.
    return message_of(validate_pbr_material(Json("mesh"), J(R"({"geometry":{"primitive":"box"}})"),
                                            J(std::string(R"({"preset":"pbr","parameters":)") + parameters + "}")));
}

// Some ranges apply only together with another setting. Opacity 7 and roughness -3 pass by
// themselves, but roughness 1.5 is refused beside an environment image, and opacity 1.5 beside
// alpha_mode "blend". A change that checks these ranges in every case would break the second row.
TEST(ValidatePbrMaterial, ParameterCases) {
    // Settings that depend on an image go by the presence of keys and not by values:
    // environment_intensity 0 without an image is refused although it is in range, and a null
    // height_asset_id is reported as a bad id, not as a missing map. An alpha image without
    // alpha_mode is treated like "opaque" and refused. The cutoff needs "mask" and lies above 0
    // and up to 1. Inside uv_transform unknown keys are refused, while an empty object is fine.
    const JsonCase cases[] = {
        {R"({})", ""},
        {R"({"opacity":7,"roughness":-3,"metalness":"x"})", ""},
        {R"({"height_scale":10,"parallax_scale":0.1,"height_asset_id":"h"})", ""},
        {R"({"height_scale":1})", "凹凸の強さを指定するには高さマップが必要です"},
        {R"({"parallax_scale":0.01})", "視差の深さを指定するには高さマップが必要です"},
        {R"({"parallax_scale":0.11,"height_asset_id":"h"})", "高さマップの視差の深さは0以上0.1以下で指定してください"},
        {R"({"height_scale":-1,"height_asset_id":"h"})", "高さマップの凹凸の強さは0以上10以下で指定してください"},
        {R"({"height_scale":"1","height_asset_id":"h"})", "高さマップの凹凸の強さは0以上10以下で指定してください"},
        {R"({"height_scale":1,"height_asset_id":null})", "PBRテクスチャには有効な画像素材IDを指定してください"},
        {R"({"environment_asset_id":"e","environment_rotation_deg":-360})", ""},
        {R"({"environment_asset_id":"e","environment_rotation_deg":360})", ""},
        {R"({"environment_asset_id":"e","environment_rotation_deg":360.5})",
         "反射の向き（度）は-360以上360以下で指定してください"},
        {R"({"environment_asset_id":"e","environment_intensity":11})", "反射の強さは0以上10以下で指定してください"},
        {R"({"environment_asset_id":"e","roughness":1.5})", "粗さは0以上1以下で指定してください"},
        {R"({"environment_asset_id":"e","metalness":null})", "金属度は0以上1以下で指定してください"},
        {R"({"environment_intensity":0})", "反射の強さや向きを指定するには環境反射の画像が必要です"},
        {R"({"environment_rotation_deg":0})", "反射の強さや向きを指定するには環境反射の画像が必要です"},
        {R"({"base_color_asset_id":""})", "PBRテクスチャには有効な画像素材IDを指定してください"},
        {R"({"emissive_asset_id":5})", "PBRテクスチャには有効な画像素材IDを指定してください"},
        // Alpha.
        {R"({"alpha_mode":"Opaque"})", "PBRの透過方式にはopaque、mask、blendのいずれかを指定してください"},
        {R"({"alpha_mode":"blend","opacity":1.5})", "PBRの不透明度は0以上1以下で指定してください"},
        {R"({"alpha_mode":"blend","opacity":0.5})", ""},
        {R"({"alpha_asset_id":"a","alpha_mode":"opaque"})",
         "透明度マップには切り抜き（mask）または半透明（blend）を指定してください"},
        {R"({"alpha_asset_id":"a"})", "透明度マップには切り抜き（mask）または半透明（blend）を指定してください"},
        {R"({"alpha_asset_id":"a","alpha_mode":"mask"})", ""},
        {R"({"alpha_mode":"mask","alpha_cutoff":1})", ""},
        {R"({"alpha_mode":"mask","alpha_cutoff":0})", "切り抜きのしきい値はmaskでのみ、0より大きく1以下で指定してください"},
        {R"({"alpha_mode":"blend","alpha_cutoff":0.5})",
         "切り抜きのしきい値はmaskでのみ、0より大きく1以下で指定してください"},
        {R"({"alpha_cutoff":0.5})", "切り抜きのしきい値はmaskでのみ、0より大きく1以下で指定してください"},
        // UV transform.
        {R"({"uv_transform":{}})", ""},
        {R"({"uv_transform":[]})", "PBRのUV変換はオブジェクトで指定してください"},
        {R"({"uv_transform":{"repeat":[0.01,1024]}})", ""},
        {R"({"uv_transform":{"repeat":[0,1]}})", "UVの繰り返しは0.01〜1024の数値2つで指定してください"},
        {R"({"uv_transform":{"offset":[1,2,3]}})", "UVのオフセットは-1024〜1024の数値2つで指定してください"},
        {R"({"uv_transform":{"scale":[1,1]}})", "UV変換に指定できる項目はrepeat、offset、rotation_degです"},
        {R"({"uv_transform":{"rotation_deg":720,"offset":[5000,0]}})",
         "UVのオフセットは-1024〜1024の数値2つで指定してください"},
        {R"({"uv_transform":{"rotation_deg":-360}})", ""},
        {R"({"uv_transform":{"rotation_deg":361}})", "UVの回転角度は-360〜360度で指定してください"},
    };
    // The full text is compared, so a row also settles which of two broken rules is reported:
    // rotation 720 with offset 5000 gives the offset message.
    for (const auto& c : cases) EXPECT_EQ(pbr_on_mesh(c.input), c.message) << c.input;
}

TEST(ValidatePbrMaterial, TextureIdLengthCountsBytes) {
    // The longest accepted id, at 200 bytes.
    Json params = {{"base_color_asset_id", std::string(200, 'a')}};
    EXPECT_EQ(pbr_on_mesh(to_compact_json(params).c_str()), "");
    params["base_color_asset_id"] = std::string(201, 'a');
    EXPECT_EQ(pbr_on_mesh(to_compact_json(params).c_str()), "PBRテクスチャには有効な画像素材IDを指定してください");
    // Each of these characters takes three bytes in UTF-8, so 67 of them make 67 * 3 = 201 bytes.
    // A limit that counted characters would accept this id.
    std::string kana;
    for (int i = 0; i < 67; ++i) kana += "あ";  // 201 bytes
    params["base_color_asset_id"] = kana;
    EXPECT_EQ(pbr_on_mesh(to_compact_json(params).c_str()), "PBRテクスチャには有効な画像素材IDを指定してください");
}

// The order of the checks shows in rows that break two rules. A group with preset null gets the
// preset message and not the placement message, and a light with an empty texture id gets the
// placement message and not the id message.
TEST(ValidatePbrMaterial, PresetAndPlacement) {
    // The first three fields are JSON text that the loop parses, so a kind needs its own quotes
    // inside the literal, and the bare word null gives a null value.
    struct Case {
        const char* kind;
        const char* components;
        const char* material;
        const char* message;
    };
    // Placement matters once a PBR setting such as a texture id, alpha_mode or uv_transform is
    // there; a group with just an opacity passes. A missing preset is accepted as pbr, but an
    // explicit null is not. A null model counts as none. The geometry may name its type under
    // "primitive" or "shape", as the torus and cylinder rows show, but an asset id or an unknown
    // type such as "teapot" rules it out.
    const Case cases[] = {
        {R"(null)", R"(null)", R"(null)", ""},
        {R"("group")", R"({})", R"({"parameters":{"opacity":1}})", ""},
        {R"("mesh")", R"({})", R"({"preset":"toon","parameters":{"base_color_asset_id":"t"}})",
         "PBRテクスチャにはpbrマテリアルを使用してください"},
        {R"("group")", R"({})", R"({"preset":null,"parameters":{"base_color_asset_id":"t"}})",
         "PBRテクスチャにはpbrマテリアルを使用してください"},
        {R"("mesh")", R"({})", R"({"parameters":{"base_color_asset_id":"t"}})", ""},
        {R"("group")", R"({})", R"({"parameters":{"base_color_asset_id":"t"}})",
         "PBRテクスチャはモデル素材を使用していない基本形状のmeshに設定してください"},
        {R"("mesh")", R"({"model":{"asset_id":"m"}})", R"({"parameters":{"base_color_asset_id":"t"}})",
         "PBRテクスチャはモデル素材を使用していない基本形状のmeshに設定してください"},
        {R"("mesh")", R"({"model":null})", R"({"parameters":{"uv_transform":{}}})", ""},
        {R"("mesh")", R"({"geometry":{"asset_id":"g"}})", R"({"parameters":{"base_color_asset_id":"t"}})",
         "PBRテクスチャはモデル素材を使用していない基本形状のmeshに設定してください"},
        {R"("mesh")", R"({"geometry":{"primitive":"teapot"}})", R"({"parameters":{"alpha_mode":"mask"}})",
         "PBRテクスチャはモデル素材を使用していない基本形状のmeshに設定してください"},
        {R"("mesh")", R"({"geometry":{"primitive":"torus"}})", R"({"parameters":{"alpha_mode":"mask"}})", ""},
        {R"("mesh")", R"({"geometry":{"shape":"cylinder"}})", R"({"parameters":{"alpha_mode":"mask"}})", ""},
        // The placement check comes before the texture ids.
        {R"("light")", R"({})", R"({"parameters":{"base_color_asset_id":""}})",
         "PBRテクスチャはモデル素材を使用していない基本形状のmeshに設定してください"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(validate_pbr_material(J(c.kind), J(c.components), J(c.material))), c.message)
            << c.kind << " " << c.components << " " << c.material;
    }
}

TEST(IsPrimitiveGeometry, Cases) {
    // Geometry that is null, empty or without a type counts as primitive, but an array does not.
    // "shape" is consulted when "primitive" is null; an unknown "primitive" is not rescued by a
    // valid "shape". A set asset reference wins over a known primitive, while a null one is
    // ignored.
    const std::pair<const char*, bool> cases[] = {
        {"null", true},
        {"{}", true},
        {"[]", false},
        {R"({"primitive":"plane"})", true},
        {R"({"primitive":null,"shape":"box"})", true},
        {R"({"primitive":"teapot","shape":"box"})", false},
        {R"({"primitive":3})", false},
        {R"({"size":[1,1,1]})", true},
        {R"({"primitive":"box","asset_ref":"r"})", false},
        {R"({"primitive":"box","asset":null})", true},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(is_primitive_geometry(J(input)), expected) << input;
}

TEST(ValidatePanoramaBackground, Cases) {
    // Values that are no object, and objects without panorama keys, pass untouched. Rotation and
    // intensity require an image id beside them. Their limits are inclusive, so -360 and 0 are
    // accepted together, as is intensity 10.
    const JsonCase cases[] = {
        {R"(null)", ""},
        {R"("sky")", ""},
        {R"({})", ""},
        {R"({"fog":1})", ""},
        {R"({"panorama_intensity":1})", "パノラマ背景の向きや明るさを指定するには画像が必要です"},
        {R"({"panorama_rotation_deg":1})", "パノラマ背景の向きや明るさを指定するには画像が必要です"},
        {R"({"panorama_asset_id":""})", "パノラマ背景には有効な画像素材IDを指定してください"},
        {R"({"panorama_asset_id":5})", "パノラマ背景には有効な画像素材IDを指定してください"},
        {R"({"panorama_asset_id":"p","panorama_rotation_deg":-360,"panorama_intensity":0})", ""},
        {R"({"panorama_asset_id":"p","panorama_intensity":10})", ""},
        {R"({"panorama_asset_id":"p","panorama_intensity":10.5})", "パノラマ背景の明るさは0以上10以下で指定してください"},
        {R"({"panorama_asset_id":"p","panorama_rotation_deg":400})", "パノラマ背景の向きは-360〜360度で指定してください"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(validate_panorama_background(J(c.input))), c.message) << c.input;
    }
}

}  // namespace
}  // namespace corvalen::validation
