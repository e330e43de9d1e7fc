/*
 * Runs the component validator over pairs of object kind and components, in tables grouped by
 * component. Both halves of a row are parsed from JSON and the resulting message is compared,
 * empty when the pair is accepted. Some rows break two rules at once and others tie components
 * together, such as a mesh collider to a static body, so the tables also fix which message wins.
 * Adding or moving a check in the validator can therefore change an expected message here.
 */
#include "corvalen/validation/component_rules.h"

#include <string>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::message_of;

// The kind is JSON text too, which is why a name carries its own quotes inside the raw string and
// a missing kind can be written as null.
struct ComponentCase {
    const char* kind;
    const char* components;
    const char* message;
};

void run_cases(std::initializer_list<ComponentCase> cases) {
    for (const auto& c : cases) {
        // A failure is reported at this one place for all tables, so the kind and components are
        // printed to show which row it was.
        EXPECT_EQ(message_of(validate_component_rules(J(c.kind), J(c.components))), c.message)
            << c.kind << " " << c.components;
    }
}

TEST(ValidateComponentRules, ShapeOfComponents) {
    // Null stands for no components and passes, but an empty array is not taken for an empty
    // object.
    run_cases({
        {R"("mesh")", "null", ""},
        {R"(null)", "null", ""},
        {R"("mesh")", "{}", ""},
        {R"("mesh")", "[]", "componentsは辞書です"},
        {R"("mesh")", R"("x")", "componentsは辞書です"},
    });
}

TEST(ValidateComponentRules, Description) {
    // A null description is accepted as none, yet once it is an object its text must be a string,
    // so a null text is refused. Extra keys are refused even when the text is valid, as the row
    // with lang shows.
    run_cases({
        {R"("note")", R"({"description":null})", ""},
        {R"("note")", R"({"description":"text"})", "descriptionは辞書です"},
        {R"("note")", R"({"description":{}})", "description.textには文字列が必要です"},
        {R"("note")", R"({"description":{"text":"a","lang":"ja"}})", "descriptionにはtextだけを指定してください"},
        {R"("note")", R"({"description":{"text":null}})", "description.textには文字列が必要です"},
        {R"("note")", R"({"description":{"text":5}})", "description.textには文字列が必要です"},
        {R"("note")", R"({"description":{"text":"説明"}})", ""},
    });
}

TEST(ValidateComponentRules, DescriptionCountsScalarsNotBytes) {
    std::string text;
    // These are 4000 characters, the largest length accepted, so a byte count would refuse text
    // that must pass.
    for (int i = 0; i < 4000; ++i) text += "あ";  // 12000 bytes
    Json components = {{"description", {{"text", text}}}};
    EXPECT_EQ(message_of(validate_component_rules(Json("note"), components)), "");
    // One more ASCII letter makes 4001 characters and tips the text over the limit.
    components["description"]["text"] = text + "a";
    EXPECT_EQ(message_of(validate_component_rules(Json("note"), components)), "description.textは4000文字以内にしてください");
}

TEST(ValidateComponentRules, VisibilityAndSoundproof) {
    // The size of a soundproof volume is checked even when it is disabled: [1000,1000,1000]
    // passes, while a 0, a missing third number or 1000.5 is refused. Its audience may be left
    // out, but if given it must have the scope all. A visibility that is a plain string is passed
    // over.
    run_cases({
        {R"("mesh")", R"({"visibility":{"audience":{"scope":"nobody"}}})", "不正な公開範囲"},
        {R"("mesh")", R"({"visibility":"all"})", ""},
        {R"("volume")", R"({"soundproof":null})", "soundproofは辞書です"},
        {R"("volume")", R"({"soundproof":{"enabled":true,"size":[1,2,3]}})", ""},
        {R"("mesh")", R"({"soundproof":{"enabled":true,"size":[1,2,3]}})", "遮音空間にはvolumeオブジェクトを使用してください"},
        {R"("volume")", R"({"soundproof":{"enabled":true,"size":[1,2,3],"shape":"box"}})",
         "soundproofにはenabledとsizeだけを指定してください"},
        {R"("volume")", R"({"soundproof":{"size":[1,2,3]}})", "遮音空間の有効設定にはON/OFFを指定してください"},
        {R"("volume")", R"({"soundproof":{"enabled":1,"size":[1,2,3]}})", "遮音空間の有効設定にはON/OFFを指定してください"},
        {R"("volume")", R"({"soundproof":{"enabled":false,"size":[1000,1000,1000]}})", ""},
        {R"("volume")", R"({"soundproof":{"enabled":false,"size":[0,1,1]}})",
         "遮音空間の寸法は0より大きく1000以下の数値を3つ指定してください"},
        {R"("volume")", R"({"soundproof":{"enabled":false,"size":[1,1]}})",
         "遮音空間の寸法は0より大きく1000以下の数値を3つ指定してください"},
        {R"("volume")", R"({"soundproof":{"enabled":false,"size":[1,1,1000.5]}})",
         "遮音空間の寸法は0より大きく1000以下の数値を3つ指定してください"},
        {R"("volume")", R"({"soundproof":{"enabled":true,"size":[1,1,1]},"visibility":{"audience":{"scope":"all"}}})", ""},
        {R"("volume")", R"({"soundproof":{"enabled":true,"size":[1,1,1]},"visibility":{"audience":{"scope":"gm"}}})",
         "遮音空間の公開範囲は全員にしてください"},
        // A null audience passes the audience rule but not the soundproof one.
        {R"("volume")", R"({"soundproof":{"enabled":true,"size":[1,1,1]},"visibility":{"audience":null}})",
         "遮音空間の公開範囲は全員にしてください"},
        {R"("volume")", R"({"soundproof":{"enabled":true,"size":[1,1,1]},"visibility":{}})", ""},
    });
}

TEST(ValidateComponentRules, InteractionAndCollision) {
    // The shape name is tested only for an enabled collider, so a disabled cylinder passes. An
    // enabled one needs a size, its own vertices, or a geometry or model component to take its
    // form from. A mesh shape also needs a body type of static, and a missing physics component
    // does not count as static. A null size is reported as missing when the collider is enabled,
    // but as an invalid size when enabled is not given. Sizes may reach 100000, and 100001 is
    // refused.
    run_cases({
        {R"("mesh")", R"({"interaction":{"storable":"yes"}})", "収納可能にはON/OFFを指定してください"},
        {R"("mesh")", R"({"interaction":{"storable":true}})", ""},
        {R"("mesh")", R"({"interaction":"storable"})", ""},
        {R"("mesh")", R"({"collision":{"enabled":false,"shape":"cylinder"}})", ""},
        {R"("mesh")", R"({"collision":{"enabled":true,"shape":"cylinder","size":[1,1,1]}})", "不正な衝突形状"},
        {R"("mesh")", R"({"collision":{"enabled":true,"shape":"Box","size":[1,1,1]}})", "不正な衝突形状"},
        {R"("mesh")", R"({"collision":{"enabled":true,"shape":"box"}})", "衝突寸法かgeometryが必要です"},
        {R"("mesh")", R"({"collision":{"enabled":true,"shape":"box","size":null}})", "衝突寸法かgeometryが必要です"},
        {R"("mesh")", R"({"collision":{"enabled":true,"shape":"box","size":[1,1,1]}})", ""},
        {R"("mesh")", R"({"collision":{"enabled":true,"shape":"box"},"geometry":{"primitive":"box"}})", ""},
        {R"("mesh")", R"({"collision":{"enabled":true,"shape":"sphere"},"model":{"asset_id":"m"}})", ""},
        {R"("mesh")", R"({"collision":{"enabled":true,"shape":"mesh"},"physics":{"body_type":"dynamic"}})",
         "mesh colliderはstatic物体だけで使用できます"},
        {R"("mesh")", R"({"collision":{"enabled":true,"shape":"mesh"},"physics":{"body_type":"static"}})",
         "衝突寸法かgeometryが必要です"},
        {R"("mesh")", R"({"collision":{"enabled":true,"shape":"mesh","vertices":[0,0,0,1,0,0,0,1,0]},"physics":{"body_type":"static"}})",
         "衝突メッシュは三角形indexの配列が必要です"},
        {R"("mesh")", R"({"collision":{"enabled":true,"shape":"mesh","vertices":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]},"physics":{"body_type":"static"}})",
         ""},
        // A disabled mesh collider still has its geometry checked, then the body type.
        {R"("mesh")", R"({"collision":{"shape":"mesh","vertices":[0,0,0,1,0,0,0,1,0],"indices":[0,1,2]}})",
         "mesh colliderはstatic物体だけで使用できます"},
        {R"("mesh")", R"({"collision":{"shape":"convex","vertices":[0,0,0]}})", "衝突メッシュは3頂点以上・100000頂点以下が必要です"},
        {R"("mesh")", R"({"collision":{"size":[1,1,100000]}})", ""},
        {R"("mesh")", R"({"collision":{"size":[1,1,100001]}})", "不正な衝突寸法です"},
        {R"("mesh")", R"({"collision":{"size":null}})", "不正な衝突寸法です"},
        {R"("mesh")", R"({"collision":{"size":[1,0,1]}})", "不正な衝突寸法です"},
        {R"("mesh")", R"({"collision":"box"})", "不正なcomponent: collision"},
    });
}

TEST(ValidateComponentRules, MaterialAndPhysics) {
    // A preset or body_type that is not a string is passed over, while an unknown name is refused.
    // A coefficient is tested as soon as its key is present, so a null friction fails where a
    // missing one passes. Mass must be above 0, friction accepts -0.0 as 0, and gravity_scale may
    // be negative down to -100. A base colour texture is tied to the pbr preset, so it is refused
    // with toon.
    run_cases({
        {R"("mesh")", R"({"material":{"preset":"glass"}})", "未対応material: glass"},
        {R"("mesh")", R"({"material":{"preset":"toon"}})", ""},
        {R"("mesh")", R"({"material":{"preset":7}})", ""},
        {R"("mesh")", R"({"material":[]})", "不正なcomponent: material"},
        {R"("mesh")", R"({"material":{"preset":"toon","parameters":{"base_color_asset_id":"t"}}})",
         "PBRテクスチャにはpbrマテリアルを使用してください"},
        {R"("mesh")", R"({"physics":{"body_type":"floating"}})", "不正な物理種別です"},
        {R"("mesh")", R"({"physics":{"body_type":5}})", ""},
        {R"("mesh")", R"({"physics":{"mass":0}})", "不正な物理係数: mass"},
        {R"("mesh")", R"({"physics":{"mass":0.0001,"friction":10,"restitution":1,"linear_damping":100,"angular_damping":100,"gravity_scale":-100}})",
         ""},
        {R"("mesh")", R"({"physics":{"gravity_scale":-100}})", ""},
        {R"("mesh")", R"({"physics":{"restitution":1.5}})", "不正な物理係数: restitution"},
        {R"("mesh")", R"({"physics":{"mass":1000001}})", "不正な物理係数: mass"},
        {R"("mesh")", R"({"physics":{"friction":-0.0}})", ""},
        {R"("mesh")", R"({"physics":{"friction":null}})", "不正な物理係数: friction"},
        {R"("mesh")", R"({"physics":{"linear_damping":"1"}})", "不正な物理係数: linear_damping"},
        {R"("mesh")", R"({"physics":{"angular_damping":101}})", "不正な物理係数: angular_damping"},
        {R"("mesh")", R"({"physics":{"gravity_scale":100.5}})", "不正な物理係数: gravity_scale"},
        // The coefficients are tested in table order, not key order.
        {R"("mesh")", R"({"physics":{"gravity_scale":500,"mass":0}})", "不正な物理係数: mass"},
        {R"("mesh")", R"({"physics":true})", "不正なcomponent: physics"},
        // Component types are reported in the order collision, physics, material.
        {R"("mesh")", R"({"material":1,"physics":2})", "不正なcomponent: physics"},
    });
}

TEST(ValidateComponentRules, InteriorMappingAndKindRules) {
    // This text is shared by two rows so that the object kind is their only difference: mesh is
    // accepted and group is refused. It holds the parts an interior mapping needs together, a
    // plane geometry as well as the material's layout and depth.
    const char* interior =
        R"({"geometry":{"primitive":"plane","size":[2,1,1]},"material":{"preset":"interior_mapping","parameters":{"layout":"back_wall","depth_m":3}}})";
    // The third row has the right kind but no plane geometry, so it fails on the form rather than
    // on the kind. The fog values are valid, which leaves the group kind as the reason for that
    // refusal.
    run_cases({
        {R"("mesh")", interior, ""},
        {R"("group")", interior, "奥行き背景はmeshオブジェクトに設定してください"},
        {R"("mesh")", R"({"material":{"preset":"interior_mapping"}})",
         "奥行き背景にはモデル素材を指定せず、平面の形状を使用してください"},
        {R"("group")", R"({"volumetric_fog":{"enabled":true,"size":[1,1,1],"color":"#ffffff","density":1,"anisotropy":0}})",
         "ボリューム霧にはvolumeオブジェクトを使用してください"},
        // Scattering values are checked before everything else.
        {R"("mesh")", R"({"rain":null,"description":5})", "雨の設定項目が不正です"},
    });
}

}  // namespace
}  // namespace corvalen::validation
