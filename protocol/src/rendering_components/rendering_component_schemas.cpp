// Schema of the rendering components ("rendering-components"): the five
// one-key component values, the records they hold with their bounds,
// defaults and Japanese descriptions, and eight example values.
//
// Optional fields of these records are absent when unset and never null, so
// their schemas stay plain (`omissible`), with a "default" where the renderer
// has one.

#include <cstdint>
#include <string_view>

#include "corvalen/protocol/rendering_components.h"
#include "lib/schema_body.h"

namespace corvalen::protocol {

namespace schema_type {
// The builders below refer to these types before the CORVALEN_SCHEMA_TYPE lines at the end of the
// file are reached, hence the declarations up front. The extern matters: a const object at
// namespace scope would otherwise have internal linkage and need its initialiser right here.
extern const SchemaType Subsurface;
extern const SchemaType SubsurfaceMaterial;
extern const SchemaType VolumetricFog;
extern const SchemaType Rain;
extern const SchemaType InteriorMaterial;
extern const SchemaType InteriorParameters;
extern const SchemaType InteriorLayout;
extern const SchemaType PbrMaterial;
extern const SchemaType PbrParameters;
extern const SchemaType PbrUvTransform;
extern const SchemaType PbrAlphaMode;
extern const SchemaType ImageAssetId;
extern const SchemaType HexColor;
extern const SchemaType EffectVolumeDimension;
extern const SchemaType RenderingComponent;
}  // namespace schema_type

using namespace schema_body;

namespace {

// Asset ids travel to every client inside the document; 200 keeps them plain
// identifiers.
constexpr std::uint64_t kImageAssetIdMaxLength = 200;
// Limits the number of list entries, not the material numbers. An index is a uint8, so a list of
// at most 64 entries can still name material 200.
constexpr std::uint64_t kMaxSubsurfaceMaterials = 64;

// Takes the schema by value and returns it, so calls can be nested inside a record chain. The text
// lands on that copy only, which lets two fields use the same type with different descriptions.
Json described(Json schema, std::string_view text) {
    add_text_metadata(schema, "description", text);
    return schema;
}

// Both ends are inclusive. Limits that must leave out zero are set through "exclusiveMinimum" by
// the builders that need them.
Json bounded(Json schema, double minimum, double maximum) {
    add_number_limit(schema, NumberLimit::Minimum, minimum);
    add_number_limit(schema, NumberLimit::Maximum, maximum);
    return schema;
}

Json bounded_double(double minimum, double maximum) { return bounded(double_schema(), minimum, maximum); }

// One alternative of the root union: an object with exactly the one key.
Json single_key_alternative(SchemaGenerator& g, std::string_view key, const SchemaType& type) {
    // Refusing other keys is what makes this exactly one key: {"rain": ..., "subsurface": ...}
    // fails the rain alternative because of the extra key and the subsurface one for the same
    // reason, and {} fails for lack of the required key.
    return RecordSchema{SchemaKeys::Refused}.required(key, ref(g, type)).build();
}

}  // namespace

// Builds the root union and attaches examples produced by the real writers, so their key names and
// nesting follow the writer code. Nothing here checks the examples against the schema, so after
// changing a bound compare it with the values below.
Json rendering_component_schema(SchemaGenerator& g) {
    // Two alternatives share the key "material" and are told apart by the preset inside: the
    // interior variant is tagged "interior_mapping", while the PBR schema accepts "pbr" or no
    // preset at all.
    Json schema = any_of_schema({
        single_key_alternative(g, "subsurface", schema_type::Subsurface),
        single_key_alternative(g, "volumetric_fog", schema_type::VolumetricFog),
        single_key_alternative(g, "rain", schema_type::Rain),
        single_key_alternative(g, "material", schema_type::InteriorMaterial),
        single_key_alternative(g, "material", schema_type::PbrMaterial),
    });
    add_text_metadata(
        schema, "description",
        "描画用コンポーネント。object.set_componentのcomponentとvalueに対応する設定例です。SSSはメッシュ/モデル、霧と雨は専用のvolume、奥行き背景は平面メッシュ、PBRテクスチャは基本形状メッシュのmaterialに設定します。");

    // All four parameters are set, including the two optional ones, so the example shows every key
    // of the record.
    InteriorMaterial interior{.parameters = {.layout = InteriorLayout::BackWall,
                                             .depth_m = 2.0,
                                             .texture_asset_id = "image.room",
                                             .base_color = "#8090a0"}};
    // A copy that differs in the layout alone, so the two interior examples show both layout names
    // with otherwise equal values.
    InteriorMaterial atlas = interior;
    atlas.parameters.layout = InteriorLayout::Atlas3x2;
    // The braces choose the variant alternative by type. The three PBR entries come from one
    // helper, once per alpha mode.
    const RenderingComponent examples[] = {
        Subsurface{.materials = {{.index = 0, .enabled = true, .color = "#ffbbaa", .strength = 0.4, .thickness = 0.3}}},
        VolumetricFog{.enabled = true, .size = {8.0, 3.0, 8.0}, .color = "#bdd5ed", .density = 0.1, .anisotropy = 0.25},
        Rain{.intensity = 0.4, .size = {12.0, 6.0, 12.0}},
        interior,
        atlas,
        pbr_parameters_example(PbrAlphaMode::Mask),
        pbr_parameters_example(PbrAlphaMode::Blend),
        pbr_parameters_example(PbrAlphaMode::Opaque),
    };
    Json written = Json::array();
    for (const auto& example : examples) {
        written.push_back(write_rendering_component(example));
    }
    // The examples are plain annotations in JSON Schema: they take no part in validation.
    schema["examples"] = std::move(written);
    return schema;
}

namespace {

Json subsurface_schema(SchemaGenerator& g) {
    // The limit and the text go on the list, not on its element type, which stays a shared
    // reference.
    Json materials = list_schema(ref(g, schema_type::SubsurfaceMaterial));
    add_length_limit(materials, LengthLimit::MaxItems, kMaxSubsurfaceMaterials);
    // The rule against repeated material numbers is stated in the description alone. JSON Schema's
    // uniqueItems compares whole entries, so it would let two entries with the same index but
    // different colours pass.
    add_text_metadata(
        materials, "description",
        "材質番号は重複不可です。ローカル制作MCPのrender_sceneはrender.material_choicesに対象オブジェクトのindexとsupportedを返します。本番API向けMCPには画像描画・材質一覧取得ツールはありません。標準PBR材質にのみ適用し、VRMのMToon等は変更しません。");
    return RecordSchema{SchemaKeys::Refused}.required("materials", std::move(materials)).build();
}

// All five keys are required, so a disabled entry still carries its colour, strength and
// thickness.
Json subsurface_material_schema(SchemaGenerator& g) {
    return RecordSchema{SchemaKeys::Refused}
        .required("index",
                  described(uint8_schema(),
                            "読み込んだオブジェクト内で材質が最初に出現する順の番号。glTFファイル自体のmaterial番号とは限りません。"))
        .required("enabled", boolean_schema())
        .required("color", ref(g, schema_type::HexColor))
        .required("strength", bounded_double(0.0, 1.0))
        .required("thickness", bounded_double(0.0, 1.0))
        .build();
}

// Shared by fog and rain so that both take exactly three extents with the same limits. Only the
// description differs between them.
Json volume_size_schema(SchemaGenerator& g, std::string_view description) {
    return described(fixed_list_schema(ref(g, schema_type::EffectVolumeDimension), 3), description);
}

// The combinations the description rules out concern other components of the same object. This
// schema sees the fog value alone and cannot test them.
Json volumetric_fog_schema(SchemaGenerator& g) {
    return RecordSchema{SchemaKeys::Refused}
        .required("enabled", boolean_schema())
        .required("size", volume_size_schema(g, "ローカル空間の幅・高さ・奥行き（メートル）。"))
        .required("color", ref(g, schema_type::HexColor))
        .required("density", bounded_double(0.0, 2.0))
        .required("anisotropy", bounded_double(-0.9, 0.9))
        .description(
            "kind:volumeの専用オブジェクトに設定します。geometry/model/light/soundproof/effect/rain、有効なcollision、dynamic物理とは併用できません。位置・回転・拡縮には通常のtransformを使います。")
        .build();
}

// Unlike fog, rain has no "enabled" key; an intensity of 0 stands for no rain.
Json rain_schema(SchemaGenerator& g) {
    return RecordSchema{SchemaKeys::Refused}
        .required("intensity", described(bounded_double(0.0, 1.0), "雨の強さ。0は雨なし、1は最大です。"))
        .required("size", volume_size_schema(g, "降雨範囲のローカル空間の幅・高さ・奥行き（メートル）。"))
        .description(
            "kind:volumeの専用オブジェクトに設定します。geometry/model/light/soundproof/effect/volumetric_fog、有効なcollision、dynamic物理とは併用できません。位置・回転・拡縮には通常のtransformを使います。")
        .build();
}

// The order matters: the record is built first, then tagged with its preset, then described, so
// the description belongs to the tagged variant.
Json interior_material_schema(SchemaGenerator& g) {
    Json variant = RecordSchema{}.required("parameters", ref(g, schema_type::InteriorParameters)).build();
    variant = tag_variant(std::move(variant), "preset", "interior_mapping");
    add_text_metadata(
        variant, "description",
        "kindがmesh、geometry.primitiveがplaneのオブジェクト用。geometry.sizeは[幅, 高さ, 1]で、幅・高さは0.001〜1000メートルです。");
    // With a single entry the oneOf accepts exactly what the variant accepts.
    return one_of_schema({std::move(variant)});
}

Json interior_parameters_schema(SchemaGenerator& g) {
    // The texture id is a plain string here, bounded like an image asset id.
    Json texture = string_schema();
    // An empty string is refused. Having no texture is expressed by leaving the key out, which
    // gives a background of plain colour.
    add_length_limit(texture, LengthLimit::MinLength, 1);
    add_length_limit(texture, LengthLimit::MaxLength, kImageAssetIdMaxLength);
    add_text_metadata(texture, "description", "画像素材のID（200バイト以内）。省略すると色だけの背景になります。");
    // Built without SchemaKeys::Refused, unlike the subsurface, fog and rain records.
    return RecordSchema{}
        .required("layout",
                  described(ref(g, schema_type::InteriorLayout),
                            "back_wallは1枚の画像を奥壁に貼ります。atlas_3x2は上段が左壁・奥壁・右壁、下段が天井・床・未使用です。"))
        .required("depth_m", described(bounded_double(0.001, 1000.0), "ローカル空間の奥行き（メートル）。"))
        .omissible("texture_asset_id", std::move(texture))
        .omissible("base_color", ref(g, schema_type::HexColor))
        .build();
}

// These strings are spelled again in interior_layout_name in the writers, and both places have to
// change together. The generator is unused but stays in the signature, which the builders
// registered below have in common.
Json interior_layout_schema(SchemaGenerator&) { return unit_enum_schema({"back_wall", "atlas_3x2"}); }

// The const allows only "pbr" when the key is present, while a missing key passes too. That keeps
// a value tagged "interior_mapping" out of this alternative.
Json pbr_material_schema(SchemaGenerator& g) {
    Json preset = string_schema();
    preset["const"] = "pbr";
    return RecordSchema{}
        .omissible("preset", std::move(preset))
        .required("parameters", ref(g, schema_type::PbrParameters))
        .description(
            "kindがmeshの基本形状専用。modelやgeometry.asset_idは併用できません。preset省略時もpbrです。object.set_componentはmaterial全体を置換するため、既存の設定をコピーし、割り当てるキーだけを変更します。解除時はそのキーを削除します。")
        .build();
}

// Used as a dependent schema: it demands that the key exists and says nothing about its value.
Json requires_key(std::string_view key) {
    Json schema = Json::object();
    schema["required"] = Json::array({std::string(key)});
    return schema;
}

// The "required" part is needed because "properties" says nothing about a key that is absent.
// Without it, a value with alpha_cutoff and no alpha_mode would pass.
Json requires_alpha_mode(Json alpha_mode) {
    Json schema = requires_key("alpha_mode");
    schema["properties"]["alpha_mode"] = std::move(alpha_mode);
    return schema;
}

// Describes the PBR keys in two steps: first each key with its own range and default, then the
// rules that link one key to another. A default is only an annotation, so listing 1.0 for
// height_scale does not insert the key or trigger its rule.
Json pbr_parameters_schema(SchemaGenerator& g) {
    // Gives each image its own description beside the shared asset id type. The generator is
    // captured by reference, which is fine as the lambda is used only within this function.
    auto image = [&g](std::string_view description) { return described(ref(g, schema_type::ImageAssetId), description); };
    Json alpha_cutoff = double_schema();
    // A cutoff of 0 would keep every pixel; the bound is exclusive.
    alpha_cutoff["exclusiveMinimum"] = 0.0;
    // Together with the exclusive lower bound the range is above 0 and up to 1: 0.5 and 1.0 pass,
    // 0.0 does not.
    add_number_limit(alpha_cutoff, NumberLimit::Maximum, 1.0);
    add_text_metadata(alpha_cutoff, "description", "mask専用。アルファがしきい値未満の箇所を透明にします。");

    Json schema =
        RecordSchema{}
            .omissible("base_color_asset_id", image("ベースカラー（sRGB）。"))
            .omissible("normal_asset_id", image("法線（接空間、+Y）。"))
            .omissible("height_asset_id",
                       image("高さマップ（Rチャンネル、白が高く黒が低い）。法線と併用できます。陰影や視差で凹凸を表現し、形状・影の輪郭・当たり判定は変わりません。"))
            .defaulted("height_scale",
                       described(bounded_double(0.0, 10.0),
                                 "高さマップによる凹凸の強さ。0で陰影だけを止めます。height_asset_idを外すときはこのキーも削除します。"),
                       1.0)
            .defaulted("parallax_scale",
                       described(bounded_double(0.0, 0.1),
                                 "視差の深さ。0で無効。0.02なら視線に応じて画像1枚分の最大2%ずれます。白は手前、黒は奥です。法線・凹凸の強さとは独立し、不透明時だけ有効です。切り抜き・半透明では値を保持します。height_asset_idを外すときはこのキーも削除します。"),
                       0.0)
            .omissible("roughness_asset_id", image("粗さ（Gチャンネル）。"))
            .defaulted("roughness",
                       described(bounded_double(0.0, 1.0),
                                 "粗さ。小さいほど映り込みが鮮明です。粗さの画像があれば画像を優先し、この値は保持します。"),
                       0.7)
            .omissible("metalness_asset_id", image("金属度（Bチャンネル）。"))
            .defaulted("metalness",
                       described(bounded_double(0.0, 1.0),
                                 "金属度。0は非金属、1は金属です。金属度の画像があれば画像を優先し、この値は保持します。"),
                       0.05)
            .omissible("environment_asset_id",
                       image("この物体の環境反射に使うsRGB画像。横縦比2:1の正距円筒パノラマを推奨します。反射用に最大1024×512に調整し、UV調整・視差は適用しません。背景や他の物体は変わらず、周囲の動きも映りません。"))
            .defaulted("environment_intensity",
                       described(bounded_double(0.0, 10.0),
                                 "反射の強さ。0で無効。環境画像を差し替えるときは値を保持し、画像を外すときは削除します。"),
                       1.0)
            .defaulted("environment_rotation_deg",
                       described(bounded_double(-360.0, 360.0),
                                 "反射の向き（度）。Y軸を中心に回転します。環境画像を差し替えるときは値を保持し、画像を外すときは削除します。"),
                       0.0)
            .omissible("ao_asset_id", image("環境遮蔽（Rチャンネル）。"))
            .omissible("emissive_asset_id", image("発光色（sRGB）。"))
            .omissible("alpha_asset_id",
                       image("透明度（白はそのまま、黒は透明）。Gチャンネルを基本色画像のアルファに掛けます。maskかblendで使用します。"))
            .omissible("alpha_mode",
                       described(ref(g, schema_type::PbrAlphaMode),
                                 "opaqueは不透明、maskは切り抜き、blendは半透明です。省略時はopacityが1未満ならblend、それ以外はopaqueです。"))
            .defaulted("alpha_cutoff", std::move(alpha_cutoff), 0.5)
            .defaulted("opacity",
                       described(bounded_double(0.0, 1.0),
                                 "blendでアルファに掛ける全体の不透明度です。opaque・maskでは保持し、描画には使いません。"),
                       1.0)
            .omissible("uv_transform", ref(g, schema_type::PbrUvTransform))
            .description(
                "各画像は個別に省略できます。基本色・粗さ・金属度の画像を外すと保持していた色や数値に戻ります。AO・粗さ・金属度にはそれぞれグレースケール画像を指定するか、3項目に同じORM画像を指定できます。")
            .build();

    // Two different conditions on alpha_mode: an alpha image works with mask or blend, a cutoff
    // with mask alone.
    Json alpha_with_image = Json::object();
    alpha_with_image["enum"] = Json::array({"mask", "blend"});
    Json alpha_for_cutoff = Json::object();
    alpha_for_cutoff["const"] = "mask";
    // Each entry applies only when its key is present. For example {"height_scale": 0.4} fails
    // because height_asset_id is missing, and {"alpha_cutoff": 0.5, "alpha_mode": "blend"} fails
    // because the cutoff demands "mask". An empty object triggers none of them.
    Json dependent = Json::object();
    dependent["height_scale"] = requires_key("height_asset_id");
    dependent["parallax_scale"] = requires_key("height_asset_id");
    dependent["environment_intensity"] = requires_key("environment_asset_id");
    dependent["environment_rotation_deg"] = requires_key("environment_asset_id");
    dependent["alpha_asset_id"] = requires_alpha_mode(std::move(alpha_with_image));
    dependent["alpha_cutoff"] = requires_alpha_mode(std::move(alpha_for_cutoff));
    schema["dependentSchemas"] = std::move(dependent);
    return schema;
}

// The range applies to each of the two numbers. The default is written as a pair because the key
// holds a list: an initial value of 1.0 becomes [1.0, 1.0].
Json uv_pair(double minimum, double maximum, double initial, std::string_view description) {
    Json pair = described(fixed_list_schema(bounded_double(minimum, maximum), 2), description);
    pair["default"] = Json::array({initial, initial});
    return pair;
}

// All three keys may be left out, so {} is a valid transform. Repeat starts at 0.01 and so can be
// neither zero nor negative, whereas the offset runs both ways.
Json pbr_uv_transform_schema(SchemaGenerator&) {
    return RecordSchema{SchemaKeys::Refused}
        .omissible("repeat", uv_pair(0.01, 1024.0, 1.0, "左下を起点とする繰り返し回数 [U, V]。"))
        .omissible("offset",
                   uv_pair(-1024.0, 1024.0, 0.0, "参照位置の移動量 [U, V]。1が画像1枚分で、正のUは右、正のVは上です。"))
        .defaulted("rotation_deg",
                   described(bounded_double(-360.0, 360.0), "画像の回転角度（度）。面の中心を軸に、正の値で反時計回りです。"),
                   0.0)
        .description(
            "環境反射を除く8枚のPBR画像に共通のUV調整です。面の中心を軸にUVを指定角度の逆向きに回し、繰り返しを掛け、オフセットを加えます。初期化するにはuv_transformを削除します。")
        .build();
}

// The names must match those returned by write_pbr_alpha_mode.
Json pbr_alpha_mode_schema(SchemaGenerator&) { return unit_enum_schema({"opaque", "mask", "blend"}); }

// The lower bound refuses an empty id, so removing an image means removing its key.
Json image_asset_id_schema(SchemaGenerator&) {
    Json schema = string_schema();
    add_length_limit(schema, LengthLimit::MinLength, 1);
    add_length_limit(schema, LengthLimit::MaxLength, kImageAssetIdMaxLength);
    add_text_metadata(schema, "description", "登録済み画像素材のID（200バイト以内）。");
    return schema;
}

Json hex_color_schema(SchemaGenerator&) {
    Json schema = string_schema();
    // The anchors are needed because a JSON Schema pattern may otherwise match any part of the
    // string. "#ffbbaa" passes; "#fba" and "#ffbbaa80" do not.
    add_pattern(schema, "^#[0-9a-fA-F]{6}$");
    return schema;
}

Json effect_volume_dimension_schema(SchemaGenerator&) {
    // Metres; a volume needs a positive extent.
    Json schema = double_schema();
    // Zero is refused and 1000 is accepted. The limit holds for each side separately, not for the
    // volume as a whole.
    schema["exclusiveMinimum"] = 0.0;
    add_number_limit(schema, NumberLimit::Maximum, 1000.0);
    return schema;
}

}  // namespace

// Pairs each type declared at the top with the builder of its schema. A new type needs its
// declaration, its builder and a line here.
CORVALEN_SCHEMA_TYPE(RenderingComponent, rendering_component_schema)
CORVALEN_SCHEMA_TYPE(Subsurface, subsurface_schema)
CORVALEN_SCHEMA_TYPE(SubsurfaceMaterial, subsurface_material_schema)
CORVALEN_SCHEMA_TYPE(VolumetricFog, volumetric_fog_schema)
CORVALEN_SCHEMA_TYPE(Rain, rain_schema)
CORVALEN_SCHEMA_TYPE(InteriorMaterial, interior_material_schema)
CORVALEN_SCHEMA_TYPE(InteriorParameters, interior_parameters_schema)
CORVALEN_SCHEMA_TYPE(InteriorLayout, interior_layout_schema)
CORVALEN_SCHEMA_TYPE(PbrMaterial, pbr_material_schema)
CORVALEN_SCHEMA_TYPE(PbrParameters, pbr_parameters_schema)
CORVALEN_SCHEMA_TYPE(PbrUvTransform, pbr_uv_transform_schema)
CORVALEN_SCHEMA_TYPE(PbrAlphaMode, pbr_alpha_mode_schema)
CORVALEN_SCHEMA_TYPE(ImageAssetId, image_asset_id_schema)
CORVALEN_SCHEMA_TYPE(HexColor, hex_color_schema)
CORVALEN_SCHEMA_TYPE(EffectVolumeDimension, effect_volume_dimension_schema)

Json rendering_components_root_schema() { return root_schema_document(schema_type::RenderingComponent); }

}  // namespace corvalen::protocol
