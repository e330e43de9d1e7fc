/*
 * Checks validate_scattering and validate_rendering_component_kinds on components with the members
 * "subsurface", "volumetric_fog" and "rain". The first judges the settings themselves and their
 * conflicts with other components; the second judges whether the kind of object may carry them.
 * The same valid rain thus passes the first and is refused by the second on a mesh. Small builders
 * join JSON fragments into the input text, and an empty message means that it was accepted.
 */
#include "corvalen/validation/scattering.h"

#include <string>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::JsonCase;
using testing::message_of;

// Valid fog settings, used as they are where a case is about what surrounds the fog. Cases about a
// single bad value write out the whole object instead.
constexpr const char* kFog = R"({"enabled":true,"size":[1,2,3],"color":"#336699","density":1,"anisotropy":0})";
constexpr const char* kRain = R"({"intensity":0.5,"size":[10,10,10]})";

// The index is pasted in unquoted, so a case can pass 1.0, -1 or a quoted "1" and test the type as
// well as the range. A given rest replaces all four other members, not just one of them.
std::string entry(const char* index, const char* rest = R"("enabled":true,"color":"#ffffff","strength":0.5,"thickness":0.5)") {
    return std::string(R"({"index":)") + index + "," + rest + "}";
}

// The entries go between the array brackets as they come: the caller supplies the commas, and an
// empty string gives an empty list.
std::string subsurface(const std::string& entries) {
    return std::string(R"({"subsurface":{"materials":[)") + entries + "]}}";
}

// The extra text follows the fog value inside the components object, so it must start with a
// comma, as in ,"light":{}.
std::string fog(const char* value, const char* extra = "") {
    return std::string(R"({"volumetric_fog":)") + value + extra + "}";
}

TEST(ValidateScattering, Subsurface) {
    // The set of members must match exactly: both a missing thickness and an added "extra" are
    // refused. Null components pass, but a null "subsurface" does not. An index has to be an
    // integer from 0 to 255 in type as well, so 1.0 is refused. A repeated index is refused even
    // if the second entry is disabled. Strength and thickness may be exactly 0 or 1.
    const std::string cases[][2] = {
        {"null", ""},
        {"{}", ""},
        {R"({"subsurface":null})", "SSSの設定項目が不正です"},
        {R"({"subsurface":{}})", "SSSの設定項目が不正です"},
        {R"({"subsurface":{"materials":[],"x":1}})", "SSSの設定項目が不正です"},
        {R"({"subsurface":{"materials":{}}})", "SSSの材質設定は64件以内の配列にしてください"},
        {subsurface(""), ""},
        {subsurface(entry("0") + "," + entry("255")), ""},
        {subsurface(entry("256")), "SSSの材質番号は0から255の整数にしてください"},
        {subsurface(entry("1.0")), "SSSの材質番号は0から255の整数にしてください"},
        {subsurface(entry("-1")), "SSSの材質番号は0から255の整数にしてください"},
        {subsurface(entry("\"1\"")), "SSSの材質番号は0から255の整数にしてください"},
        {subsurface(entry("3") + "," + entry("3", R"("enabled":false,"color":"#000000","strength":0,"thickness":1)")),
         "SSSの材質番号が重複しています"},
        {subsurface(R"({"index":0,"enabled":true,"color":"#ffffff","strength":0.5,"thickness":0.5,"extra":1})"),
         "SSSの材質の設定項目が不正です"},
        {subsurface(R"({"index":0,"enabled":true,"color":"#ffffff","strength":0.5})"), "SSSの材質の設定項目が不正です"},
        {subsurface("[]"), "SSSの材質の設定項目が不正です"},
        {subsurface(entry("0", R"("enabled":1,"color":"#ffffff","strength":0.5,"thickness":0.5)")),
         "SSSの有効設定にはON/OFFを指定してください"},
        {subsurface(entry("0", R"("enabled":true,"color":"white","strength":0.5,"thickness":0.5)")),
         "SSSの色には#rrggbb形式を指定してください"},
        {subsurface(entry("0", R"("enabled":true,"color":"#ffffff","strength":1,"thickness":0)")), ""},
        {subsurface(entry("0", R"("enabled":true,"color":"#ffffff","strength":1.01,"thickness":0)")),
         "SSSの強さと厚みは0から1の数値にしてください"},
        {subsurface(entry("0", R"("enabled":true,"color":"#ffffff","strength":0,"thickness":-0.1)")),
         "SSSの強さと厚みは0から1の数値にしてください"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(validate_scattering(J(c[0]))), c[1]) << c[0];
}

TEST(ValidateScattering, SubsurfaceEntryLimitFromBothSides) {
    std::string entries;
    // The indexes run from 0 to 63 without repeats, so the rule against duplicates cannot
    // interfere with the count. The comma is left out before the first entry to keep the JSON
    // valid.
    for (int i = 0; i < 64; ++i) entries += (i ? "," : "") + entry(std::to_string(i).c_str());
    EXPECT_EQ(message_of(validate_scattering(J(subsurface(entries)))), "");
    // Index 64 is itself valid and new, so the number of entries, now 65, is the one thing wrong.
    entries += "," + entry("64");
    EXPECT_EQ(message_of(validate_scattering(J(subsurface(entries)))), "SSSの材質設定は64件以内の配列にしてください");
}

TEST(ValidateScattering, FogAndRain) {
    // This text and the next are each expected by several fog rows below, so they are written once
    // here.
    const std::string size_fog = "ボリューム霧の寸法は0より大きく1000以下の数値を3つ指定してください";
    const std::string exclusive_fog = "ボリューム霧は形状・光源・遮音・エフェクト・衝突・物理運動と併用できません";
    // Each size must be above 0 and may be 1000; density 2 and anisotropy of 0.9 either way are
    // still accepted. Some neighbours conflict by being there, even as an empty "light" or
    // "effect", while a null geometry does not count. Collision conflicts when enabled, and
    // physics when the body is dynamic; a disabled collision with a kinematic body is fine. Rain
    // and fog together are reported as a conflict after the values of both have passed, so rain
    // intensity 9 beside valid fog gives the intensity message.
    const std::string cases[][2] = {
        {fog(kFog), ""},
        {fog("null"), "ボリューム霧の設定項目が不正です"},
        {fog(R"({"enabled":true,"size":[1,2,3],"color":"#336699","density":1})"), "ボリューム霧の設定項目が不正です"},
        {fog(R"({"enabled":"on","size":[1,2,3],"color":"#336699","density":1,"anisotropy":0})"),
         "ボリューム霧の有効設定にはON/OFFを指定してください"},
        {fog(R"({"enabled":true,"size":[0,2,3],"color":"#336699","density":1,"anisotropy":0})"), size_fog},
        {fog(R"({"enabled":true,"size":[1000.5,2,3],"color":"#336699","density":1,"anisotropy":0})"), size_fog},
        {fog(R"({"enabled":true,"size":[1,2],"color":"#336699","density":1,"anisotropy":0})"), size_fog},
        {fog(R"({"enabled":true,"size":[1000,1000,1000],"color":"#336699","density":2,"anisotropy":-0.9})"), ""},
        {fog(R"({"enabled":true,"size":[1,2,3],"color":"#33669","density":1,"anisotropy":0})"),
         "ボリューム霧の色には#rrggbb形式を指定してください"},
        {fog(R"({"enabled":true,"size":[1,2,3],"color":"#336699","density":2.1,"anisotropy":0})"),
         "ボリューム霧の密度は0から2の数値にしてください"},
        {fog(R"({"enabled":true,"size":[1,2,3],"color":"#336699","density":1,"anisotropy":0.9})"), ""},
        {fog(R"({"enabled":true,"size":[1,2,3],"color":"#336699","density":1,"anisotropy":0.91})"),
         "ボリューム霧の散乱方向は-0.9から0.9の数値にしてください"},
        {fog(kFog, R"(,"geometry":{"primitive":"box"})"), exclusive_fog},
        {fog(kFog, R"(,"geometry":null)"), ""},
        {fog(kFog, R"(,"light":{})"), exclusive_fog},
        {fog(kFog, R"(,"effect":{})"), exclusive_fog},
        {fog(kFog, R"(,"collision":{"enabled":true})"), exclusive_fog},
        {fog(kFog, R"(,"collision":{"enabled":false},"physics":{"body_type":"kinematic"})"), ""},
        {fog(kFog, R"(,"physics":{"body_type":"dynamic"})"), exclusive_fog},
        {std::string(R"({"rain":)") + kRain + "}", ""},
        {R"({"rain":{"intensity":1.5,"size":[1,1,1]}})", "雨の強さは0から1の数値にしてください"},
        {R"({"rain":{"intensity":0.5,"size":[1,1,0]}})", "雨の寸法は0より大きく1000以下の数値を3つ指定してください"},
        {R"({"rain":{"intensity":0.5}})", "雨の設定項目が不正です"},
        {std::string(R"({"rain":)") + kRain + R"(,"model":{"asset_id":"m"}})",
         "雨は形状・光源・遮音・エフェクト・衝突・物理運動と併用できません"},
        // Fog first; a valid fog and a valid rain on one object conflict.
        {std::string(R"({"rain":{"intensity":9},"volumetric_fog":{}})"), "ボリューム霧の設定項目が不正です"},
        {std::string(R"({"rain":{"intensity":9,"size":[1,1,1]},"volumetric_fog":)") + kFog + "}",
         "雨の強さは0から1の数値にしてください"},
        {std::string(R"({"rain":)") + kRain + R"(,"volumetric_fog":)" + kFog + "}",
         "雨とボリューム霧は別のオブジェクトに設定してください"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(validate_scattering(J(c[0]))), c[1]) << c[0];
}

TEST(ValidateRenderingComponentKinds, Cases) {
    // The components are a std::string and not a pointer because several rows build them by
    // joining text, and the struct has to own the result.
    struct Case {
        const char* kind;
        std::string components;
        const char* message;
    };
    // Rain and fog need the kind "volume", and a null kind is refused like a wrong one. Subsurface
    // is accepted on a mesh, or on another kind that has a model or a geometry; a null model does
    // not help. The member counts as present even when its value is null, so a group with a null
    // "subsurface" is still refused. Null or empty components have nothing to check and pass.
    const Case cases[] = {
        {R"("mesh")", std::string(R"({"rain":)") + kRain + "}", "雨にはvolumeオブジェクトを使用してください"},
        {R"("volume")", std::string(R"({"rain":)") + kRain + "}", ""},
        {R"(null)", std::string(R"({"volumetric_fog":)") + kFog + "}", "ボリューム霧にはvolumeオブジェクトを使用してください"},
        {R"("group")", R"({"subsurface":{"materials":[]},"model":{"asset_id":"m"}})", ""},
        {R"("group")", R"({"subsurface":{"materials":[]},"geometry":{"primitive":"box"}})", ""},
        {R"("group")", R"({"subsurface":{"materials":[]}})", "SSSはメッシュまたはモデルに設定してください"},
        {R"("group")", R"({"subsurface":null,"model":null})", "SSSはメッシュまたはモデルに設定してください"},
        {R"("mesh")", R"({"subsurface":{"materials":[]}})", ""},
        {R"("group")", R"(null)", ""},
        {R"("group")", R"({})", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(validate_rendering_component_kinds(J(c.kind), J(c.components))), c.message)
            << c.kind << " " << c.components;
    }
}

}  // namespace
}  // namespace corvalen::validation
