// Schemas of one scene of a world document: the scene preset (an authoring
// resource with an environment) and its environment settings. Scenes are held
// as JSON values everywhere else; these records exist for the schemas only.

#include <cstdint>

#include "lib/schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

// The panorama asset id is stored in the document and sent to every client;
// 200 bytes keeps it a plain identifier.
inline constexpr std::uint64_t kPanoramaAssetIdMaxLength = 200;

Json scene_environment_example() {
    Json example = Json::object();
    example["background"] = "#15282f";
    example["ambient_intensity"] = 0.75;
    example["panorama_asset_id"] = "image.sky";
    example["panorama_rotation_deg"] = std::uint64_t{90};
    example["panorama_intensity"] = 0.8;
    return example;
}

Json scene_preset_schema(SchemaGenerator& g) {
    return RecordSchema{}
        .flatten(authoring_resource_schema(g))
        .omissible("environment", ref(g, schema_type::SceneEnvironment))
        .build();
}

Json scene_environment_schema(SchemaGenerator&) {
    // Optional fields here keep their plain schemas: an absent member means
    // unset, and null is not a value the scene reader accepts.
    Json background = string_schema();
    add_text_metadata(background, "description", "パノラマ画像を使わないときの背景色。");

    Json asset_id = string_schema();
    add_length_limit(asset_id, LengthLimit::MinLength, 1);
    add_length_limit(asset_id, LengthLimit::MaxLength, kPanoramaAssetIdMaxLength);
    add_text_metadata(asset_id, "description",
                      "パノラマ背景の画像素材ID（200バイト以内）。横縦比2:1の正距円筒360度画像を推奨します。背景描画用に最大4096×2048ピクセルに調整します。");

    Json rotation = double_schema();
    add_number_limit(rotation, NumberLimit::Minimum, -360.0);
    add_number_limit(rotation, NumberLimit::Maximum, 360.0);
    add_text_metadata(rotation, "description", "背景の向き（度）。Y軸を中心に回転します。");

    Json intensity = double_schema();
    add_number_limit(intensity, NumberLimit::Minimum, 0.0);
    add_number_limit(intensity, NumberLimit::Maximum, 10.0);
    add_text_metadata(intensity, "description", "背景の明るさ。0で黒、1で元の明るさです。");

    Json schema = RecordSchema{}
                      .omissible("background", std::move(background))
                      .omissible("panorama_asset_id", std::move(asset_id))
                      .defaulted("panorama_rotation_deg", std::move(rotation), 0.0)
                      .defaulted("panorama_intensity", std::move(intensity), 1.0)
                      .keep_unknown_keys()
                      .description(
                          "シーンの環境設定。パノラマは背景だけを変えます。単色のbackground、照明、霧など他の設定は保持してください。画像を外すときはpanorama_で始まる3項目を削除します。物体の環境反射は別の設定です。")
                      .build();
    schema["examples"] = Json::array({scene_environment_example()});
    Json dependent = Json::object();
    dependent["panorama_rotation_deg"] = Json::array({"panorama_asset_id"});
    dependent["panorama_intensity"] = Json::array({"panorama_asset_id"});
    schema["dependentRequired"] = std::move(dependent);
    return schema;
}

CORVALEN_SCHEMA_TYPE(ScenePreset, scene_preset_schema)
CORVALEN_SCHEMA_TYPE(SceneEnvironment, scene_environment_schema)

}  // namespace corvalen::protocol
