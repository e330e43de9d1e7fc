/*
 * Checks the rules for effect definitions, which cover the adjustable parameters of a manifest and
 * the source of a shader. Table tests pair an input with an expected message or the marker for
 * acceptance, and small helpers run the validator and reduce its result to one string. Exact
 * messages matter because several rules can apply to one input, so the tables also fix which fault
 * is reported.
 */
#include "effect/definition.h"

#include <gtest/gtest.h>

#include "effect/zip_builder.h"

namespace corvalen::asset_validation::effect {
namespace {

std::string definition_error(std::string_view text) { return std::string(kEffectErrorPrefix) + std::string(text); }

// An unreadable literal is a mistake in the test itself. The failure is recorded with the text,
// and a null value is returned so that the test carries on instead of dereferencing an empty
// result.
Json parse(std::string_view text) {
    auto value = parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Json();
}

// Wraps the JSON in a manifest, since the validator takes the manifest and looks up the parameters
// member itself. On success the result must equal what went in, so the validator may not rewrite a
// value, for instance turn #557CFF into lower case.
std::string parameters_failure(std::string_view parameters_json, const NameSet& textures = {}) {
    Json manifest = Json::object();
    manifest["parameters"] = parse(parameters_json);
    auto result = validate_effect_parameters(manifest, textures);
    if (result) {
        EXPECT_TRUE(json_equal(*result, manifest["parameters"]));
        return "(accepted)";
    }
    EXPECT_EQ(result.error().code, "invalid_request");
    return result.error().message;
}

TEST(UniformName, CaseTable) {
    EXPECT_TRUE(is_uniform_name("u_a"));
    // The prefix counts toward the length: 2 + 62 = 64 passes and 2 + 63 = 65 does not. At least
    // one character must follow the prefix.
    EXPECT_TRUE(is_uniform_name("u_" + std::string(62, 'x')));
    EXPECT_TRUE(is_uniform_name("u_Mask_2"));
    EXPECT_FALSE(is_uniform_name("u_"));
    EXPECT_FALSE(is_uniform_name("u_" + std::string(63, 'x')));
    EXPECT_FALSE(is_uniform_name("u_a-b"));
    EXPECT_FALSE(is_uniform_name("U_a"));
    EXPECT_FALSE(is_uniform_name("ua_"));
    EXPECT_FALSE(is_uniform_name("u_\xC3\xA9"));
}

TEST(CheckAllowedKeys, ObjectsWithListedKeysOnly) {
    EXPECT_TRUE(check_allowed_keys(Json::object(), {"a"}));
    EXPECT_TRUE(check_allowed_keys(parse(R"({"a":1,"b":null})"), {"a", "b"}));
    const std::string text = definition_error("定義に対応していない項目があります。");
    // Keys are compared with case, so A is not covered by a. A value that is not an object gets
    // the same message as an unknown key.
    EXPECT_EQ(check_allowed_keys(parse(R"({"A":1})"), {"a"}).error().message, text);
    EXPECT_EQ(check_allowed_keys(parse("[]"), {"a"}).error().message, text);
    EXPECT_EQ(check_allowed_keys(Json(), {"a"}).error().message, text);
}

TEST(EffectParameters, AbsentOrEmptyGivesAnEmptyObject) {
    auto absent = validate_effect_parameters(parse(R"({"format":"x"})"), {});
    ASSERT_TRUE(absent);
    EXPECT_TRUE(json_equal(*absent, Json::object()));
    EXPECT_EQ(parameters_failure("{}"), "(accepted)");
}

TEST(EffectParameters, CountLimit) {
    auto members = [](int n) {
        std::string text = "{";
        for (int i = 0; i < n; ++i) {
            // The comma goes before each member but the first, as JSON allows no trailing comma.
            text += (i ? "," : "") + std::string("\"u_p") + std::to_string(i) + R"(":{"type":"float","default":0})";
        }
        return text + "}";
    };
    EXPECT_EQ(parameters_failure(members(16)), "(accepted)");
    EXPECT_EQ(parameters_failure(members(17)), definition_error("調整項目は16件以内にしてください。"));
    // Values of another type share the count message. A null counts as present and is refused,
    // unlike a missing member, which gives an empty object.
    EXPECT_EQ(parameters_failure("[]"), definition_error("調整項目は16件以内にしてください。"));
    EXPECT_EQ(parameters_failure("null"), definition_error("調整項目は16件以内にしてください。"));
}

TEST(EffectParameters, CaseTable) {
    struct Case {
        std::string parameters;
        std::string expected;  // bare text, or "(accepted)"
    };
    const std::string names = "調整項目・テクスチャの名前は重複しないu_始まりにしてください。";
    const std::string range = "初期値は設定範囲内にしてください。";
    const std::string initial = "数値の初期値が不正です。";
    const std::string bounds = "数値の範囲が不正です。";
    const std::string input = "Effekseerの入力番号は0〜3にしてください。";
    const std::string color = "色の初期値は#RRGGBBで指定してください。";
    const std::string type = "調整項目はfloatまたはcolorにしてください。";
    const std::string keys = "定義に対応していない項目があります。";
    const std::string label = "調整項目の表示名は1〜300バイトにしてください。";
    // Some rows fix finer points. With min 5 and max 0 each bound is valid alone, but no default
    // can lie between them, so the range message appears. A max of null is an invalid bound rather
    // than an absent one, and an input of 1.0 is refused although its value is whole. Colours take
    // neither min nor input, so those keys count as unknown there.
    const std::vector<Case> cases = {
        {R"({"u_a":{"type":"float","default":1,"min":0,"max":5}})", "(accepted)"},
        {R"({"u_a":{"type":"float","default":6,"min":0,"max":5}})", range},
        {R"({"u_a":{"type":"float","default":1,"min":5,"max":0}})", range},
        {R"({"u_a":{"type":"float","default":5,"min":5,"max":5}})", "(accepted)"},
        {R"({"u_a":{"type":"float","default":1000000}})", "(accepted)"},
        {R"({"u_a":{"type":"float","default":-1000000}})", "(accepted)"},
        {R"({"u_a":{"type":"float","default":1000000.5}})", initial},
        {R"({"u_a":{"type":"float"}})", initial},
        {R"({"u_a":{"type":"float","default":"1"}})", initial},
        {R"({"u_a":{"type":"float","default":0,"min":-1000001}})", bounds},
        {R"({"u_a":{"type":"float","default":0,"max":null}})", bounds},
        {R"({"u_a":{"type":"float","default":0,"input":3}})", "(accepted)"},
        {R"({"u_a":{"type":"float","default":0,"input":0}})", "(accepted)"},
        {R"({"u_a":{"type":"float","default":0,"input":4}})", input},
        {R"({"u_a":{"type":"float","default":0,"input":-1}})", input},
        {R"({"u_a":{"type":"float","default":0,"input":1.0}})", input},
        {R"({"u_a":{"type":"float","default":0.25,"label":"強さ"}})", "(accepted)"},
        {R"({"u_a":{"type":"float","default":0,"unit":"px"}})", keys},
        {R"({"u_c":{"type":"color","default":"#557cff"}})", "(accepted)"},
        {R"({"u_c":{"type":"color","default":"#557CFF"}})", "(accepted)"},
        {R"({"u_c":{"type":"color","default":"#557"}})", color},
        {R"({"u_c":{"type":"color","default":"557cff"}})", color},
        {R"({"u_c":{"type":"color","default":"#557cfg"}})", color},
        {R"({"u_c":{"type":"color"}})", color},
        {R"({"u_c":{"type":"color","default":"#557cff","min":0}})", keys},
        {R"({"u_c":{"type":"color","default":"#557cff","input":0}})", keys},
        {R"({"u_a":"float"})", type},
        {R"({"u_a":{"type":"Float","default":0}})", type},
        {R"({"u_a":{"default":0}})", type},
        {R"({"u_":{"type":"float","default":0}})", names},
        {R"({"U_a":{"type":"float","default":0}})", names},
        {R"({"u_a":{"type":"float","default":0,"label":""}})", label},
        {R"({"u_a":{"type":"float","default":0,"label":3}})", label},
        // Two bad members: the one first in byte order decides.
        {R"({"u_b":{"type":"float"},"u_a":{"type":"color"}})", color},
    };
    for (const Case& c : cases) {
        // The marker is compared as it stands, while bare texts from the table get the prefix that
        // real messages carry.
        const std::string expected = c.expected == "(accepted)" ? c.expected : definition_error(c.expected);
        EXPECT_EQ(parameters_failure(c.parameters), expected) << c.parameters;
    }
}

TEST(EffectParameters, LabelLengthBounds) {
    // The raw string ends with the label's opening quote and the last piece adds the closing one,
    // so the labels are exactly 300 and 301 bytes long.
    const std::string ok = R"({"u_a":{"type":"float","default":0,"label":")" + std::string(300, 'l') + "\"}}";
    const std::string over = R"({"u_a":{"type":"float","default":0,"label":")" + std::string(301, 'l') + "\"}}";
    EXPECT_EQ(parameters_failure(ok), "(accepted)");
    EXPECT_EQ(parameters_failure(over), definition_error("調整項目の表示名は1〜300バイトにしてください。"));
}

TEST(EffectParameters, NamesMustNotRepeatTextureNames) {
    EXPECT_EQ(parameters_failure(R"({"u_mask":{"type":"float","default":0}})", {"u_mask"}),
              definition_error("調整項目・テクスチャの名前は重複しないu_始まりにしてください。"));
    // Whole names are compared, so a shared beginning is not a clash.
    EXPECT_EQ(parameters_failure(R"({"u_mask2":{"type":"float","default":0}})", {"u_mask"}), "(accepted)");
}

std::string shader_failure(std::string_view text) {
    auto result = validate_effect_shader(testing::to_bytes(text));
    return result ? "(accepted)" : result.error().message;
}

TEST(EffectShader, CaseTable) {
    const std::string entry = definition_error(kShaderEntryText);
    struct Case {
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"vec4 corvalenEffect(vec2 uv) {\n  float d = length(uv - 0.5);\n"
         "  return vec4(vec3(smoothstep(0.5, 0.0, d)), sin(uTime));\n}\n",
         "(accepted)"},
        {"// corvalenEffect\nvec4 f(vec2 uv) { return vec4(0.0); }", entry},
        {"/* corvalenEffect */ vec4 f(vec2 uv) { return vec4(0.0); }", entry},
        {"#version 300 es\nvec4 corvalenEffect(vec2 uv) { return vec4(0.0); }", entry},
        {"/*\n#version 300 es\n*/vec4 corvalenEffect(vec2 uv) { return vec4(0.0); }", "(accepted)"},
        {"// #define X\nvec4 corvalenEffect(vec2 uv) { return vec4(0.0); }", "(accepted)"},
        {"uniform float u_x;\nvec4 corvalenEffect(vec2 uv) { return vec4(u_x); }", entry},
        {"precision highp float;\nvec4 corvalenEffect(vec2 uv) { return vec4(0.0); }", entry},
        {"void main() {}\nvec4 corvalenEffect(vec2 uv) { return vec4(0.0); }", entry},
        {"vec4 corvalenEffect(vec2 uv) { float mainly = 1.0; float uniforms = 2.0; float Main = 3.0;"
         " return vec4(mainly + uniforms + Main); }",
         "(accepted)"},
        {"vec4 corvalenEffect2(vec2 uv) { return vec4(0.0); }", entry},
        {"vec4 corvalenEffect(vec2 uv) { return vec4(0.0); } /* open", definition_error("シェーダーのコメントが閉じられていません。")},
        {"vec4 corvalenEffect(vec2 uv) { return vec4(0.0); } /*/", definition_error("シェーダーのコメントが閉じられていません。")},
        {"vec4 corvalenEffect(vec2 uv) { return vec4(0.0); /**/ } // end", "(accepted)"},
        {"vec4 corvalenEffect(vec2 uv) { return vec4(1.0/2.0); } /", "(accepted)"},
        {"/* a **/ vec4 corvalenEffect(vec2 uv) { return vec4(0.0); }", "(accepted)"},
        {"// a /* b\nvec4 corvalenEffect(vec2 uv) { return vec4(0.0); }", "(accepted)"},
        {"vec4 corvalenEffect(vec2 uv) { /* 日本語の説明 // */ return vec4(0.0); }", "(accepted)"},
        {"", definition_error("シェーダーは64KiB以内にしてください。")},
        // "日本語" in Shift_JIS inside a comment.
        {"// \x93\xFA\x96\x7B\x8C\xEA\nvec4 corvalenEffect(vec2 uv) { return vec4(0.0); }",
         definition_error("シェーダーはUTF-8にしてください。")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shader_failure(c.body), c.expected) << c.body;
    }
}

TEST(EffectShader, SizeBounds) {
    const std::string head = "vec4 corvalenEffect(vec2 uv) { return vec4(0.0); }\n";
    // Spaces fill the source up to exactly kMaxShaderBytes and leave the code valid, so size is
    // the one thing that changes in the check with one more space.
    std::string exact = head + std::string(kMaxShaderBytes - head.size(), ' ');
    EXPECT_EQ(shader_failure(exact), "(accepted)");
    EXPECT_EQ(shader_failure(exact + " "), definition_error("シェーダーは64KiB以内にしてください。"));
    // Invalid UTF-8 is reported before the size, whatever the size.
    EXPECT_EQ(shader_failure(exact + "\xFF"), definition_error("シェーダーはUTF-8にしてください。"));
}

TEST(ShaderIdentifiers, SplitsOnEverythingButWordCharacters) {
    const std::vector<std::string_view> expected = {"vec4", "a_1", "b", "c"};
    // The two bytes after c encode a non-ASCII letter and act as separators, so the last word is c
    // and no empty word follows it.
    EXPECT_EQ(shader_identifiers("vec4 a_1(b)+c\xC3\xA9"), expected);
    EXPECT_TRUE(shader_identifiers("  ();").empty());
}

}  // namespace
}  // namespace corvalen::asset_validation::effect
