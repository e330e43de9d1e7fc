/*
 * Builds small effect packages in memory and pins down which ones validation accepts, the exact
 * refusal text for others, and the description and byte counts it returns. Most package tests edit
 * a base manifest with manifest_with, zip it with a package builder and pass the bytes to check,
 * which puts fake_image_check in place of real image decoding. package_refusal then turns the
 * outcome into one comparable string. The texture tests skip the archive and call the texture
 * functions directly, with a running total owned by the caller. Tests share only constant
 * manifests and shader text.
 */
#include "effect/package.h"

#include <gtest/gtest.h>

#include "effect/fake_image.h"
#include "effect/zip_builder.h"

namespace corvalen::asset_validation::effect {
namespace {

using testing::fake_image;
using testing::fake_image_check;
using testing::file_entry;
using testing::ZipEntry;
using testing::zip_of;

// Adds the common prefix to a bare rule text. A message passed on from the image check carries no
// prefix, so tests for it compare the plain text instead.
std::string package_error(std::string_view text) { return std::string(kEffectErrorPrefix) + std::string(text); }

// Valid as it stands, and paired with the flash.png entry that image_package adds. Each changed
// copy should therefore be refused only for the member that was changed.
const std::string kImageManifest =
    R"({"format":"corvalen-effect","version":1,"target":"screen","renderer":"image","image":"flash.png"})";
const std::string kShader = "vec4 corvalenEffect(vec2 uv) { return texture(u_mask, uv) * uOpacity; }\n";

// A manifest from the image manifest with members replaced ("null" in a
// value keeps the member with the value null; `removed` drops members).
std::string manifest_with(const std::string& base, const std::string& changes_json,
                          std::initializer_list<const char*> removed = {}) {
    // Both texts are dereferenced without a check, so callers must pass valid JSON. Deliberately
    // broken manifests, such as "{", go to the package builder directly.
    Json manifest = *parse_json_value(base);
    const Json changes = *parse_json_value(changes_json);
    // Only top-level members are replaced, and each is replaced whole. Changing "textures" on the
    // GLSL manifest drops the old u_mask entry instead of merging with it.
    for (const auto& [key, value] : changes.items()) {
        manifest[key] = value;
    }
    // Removal runs after the changes, so a key listed in both ends up absent. Absent and null are
    // different cases to the rules under test, hence the separate list.
    for (const char* key : removed) {
        manifest.erase(key);
    }
    // The text is written anew from the parsed value, so number types must survive the round trip:
    // the "version 1.0" case works only if 1.0 isn't written back as 1.
    return to_compact_json(manifest);
}

// The 2x3 image decodes to 24 bytes. Extra entries go after the two required ones, and the builder
// doesn't check for duplicate names.
Bytes image_package(const std::string& manifest, std::vector<ZipEntry> more = {}) {
    std::vector<ZipEntry> entries = {file_entry("manifest.json", manifest), file_entry("flash.png", fake_image("png", 2, 3))};
    entries.insert(entries.end(), more.begin(), more.end());
    return zip_of(entries);
}

std::expected<Json, AssetError> check(const Bytes& bytes) { return validate_effect_package_with(bytes, &fake_image_check); }

// Returns the refusal message, or "(accepted)" on success, so a table can hold both outcomes in
// one string column. A real message must never equal that marker.
std::string package_refusal(const Bytes& bytes) {
    auto result = check(bytes);
    if (result) {
        return "(accepted)";
    }
    // A non-fatal expectation: a wrong code is reported, and the message is still returned for the
    // caller's own comparison.
    EXPECT_EQ(result.error().code, "invalid_request");
    return result.error().message;
}

// Compares the whole description, so an added or missing member fails too. Decoded bytes are 2 * 3
// * 4 = 24, while expanded bytes count the image as its fake text, "png 2 3", which is 7 bytes.
TEST(EffectPackage, MinimalImageEffectDescription) {
    const std::string image = fake_image("png", 2, 3);
    auto result = check(image_package(kImageManifest));
    ASSERT_TRUE(result) << result.error().message;
    const Json expected = {
        {"decoded_texture_bytes", 2 * 3 * 4},
        {"effect", {{"parameters", Json::object()}, {"renderer", "image"}, {"target", "screen"}}},
        {"expanded_bytes", kImageManifest.size() + image.size()},
        {"mime_type", "application/vnd.corvalen.effect+zip"},
    };
    EXPECT_TRUE(json_equal(*result, expected)) << to_compact_json(*result);
}

TEST(EffectPackage, UnreferencedExtraFileIsRefused) {
    EXPECT_EQ(package_refusal(image_package(kImageManifest, {file_entry("notes.txt", "hi")})),
              "エフェクト素材: manifest.jsonに指定していないファイルが含まれています。");
}

TEST(EffectPackage, TooManyEntriesAreRefused) {
    std::vector<ZipEntry> more;
    // Pins the entry limit from both sides. 127 folders plus the manifest and the image make 129
    // entries, which is refused; dropping one folder gives 128, which is accepted. The accepted
    // case also shows that folder entries don't count as files missing from the manifest.
    for (int i = 0; i < 127; ++i) {
        more.push_back(file_entry("d" + std::to_string(i) + "/", ""));
    }
    EXPECT_EQ(package_refusal(image_package(kImageManifest, more)), "エフェクト素材: ZIPのファイル数または構造が不正です。");
    more.pop_back();
    EXPECT_EQ(package_refusal(image_package(kImageManifest, more)), "(accepted)");
}

// 86400000 ms is 24 * 60 * 60 * 1000, the largest duration allowed. The compact text also fixes
// the key order and shows that the name comes back as plain UTF-8, not as escapes.
TEST(EffectPackage, NameAndDurationComeBackUnchanged) {
    auto result = check(image_package(manifest_with(kImageManifest, R"({"name":"閃光","default_duration_ms":86400000})")));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(json_equal((*result)["effect"]["name"], "閃光"));
    EXPECT_TRUE(json_equal((*result)["effect"]["default_duration_ms"], 86400000u));
    EXPECT_EQ(to_compact_json((*result)["effect"]),
              R"({"default_duration_ms":86400000,"name":"閃光","parameters":{},"renderer":"image","target":"screen"})");
}

// Each row is one manifest packed beside flash.png. Keys forbidden for the image renderer are
// refused by presence, so a null fragment_shader fails like a real one. "parameters" is the
// exception: an empty object passes, but null doesn't.
TEST(EffectPackage, ManifestCaseTable) {
    struct Case {
        std::string name;
        std::string manifest;
        std::string expected;  // bare text or "(accepted)"
    };
    // One text covers a wrong format name and a wrong version, so a number, a string and a missing
    // version give the same message.
    const std::string format = "対応形式はcorvalen-effectのバージョン1です。";
    const std::string name_text = "名前は1〜200バイトで指定してください。";
    const std::string duration = "再生時間は1ミリ秒〜24時間で指定してください。";
    const std::string pair = "画面効果はimage/glsl、空間効果はeffekseerにしてください。";
    const std::string image_only = "画像効果にはimageだけを指定してください。";
    const std::string relative = "素材の参照先には相対パスを指定してください。";
    // Limits are tested at their edges: names of 200 and 201 bytes, durations of 0, 1 and
    // 86400001. The last row shows that file lookup is case-sensitive, since Flash.png doesn't
    // find flash.png.
    const std::vector<Case> cases = {
        {"not json", "{", "manifest.jsonが不正です。"},
        {"array", "[]", "定義に対応していない項目があります。"},
        {"unknown key", manifest_with(kImageManifest, R"({"author":"x"})"), "定義に対応していない項目があります。"},
        {"version 1.0", manifest_with(kImageManifest, R"({"version":1.0})"), format},
        {"version 2", manifest_with(kImageManifest, R"({"version":2})"), format},
        {"version text", manifest_with(kImageManifest, R"({"version":"1"})"), format},
        {"no version", manifest_with(kImageManifest, "{}", {"version"}), format},
        {"other format", manifest_with(kImageManifest, R"({"format":"corvalen-effects"})"), format},
        {"empty name", manifest_with(kImageManifest, R"({"name":""})"), name_text},
        {"name 200", manifest_with(kImageManifest, "{\"name\":\"" + std::string(200, 'n') + "\"}"), "(accepted)"},
        {"name 201 bytes", manifest_with(kImageManifest, "{\"name\":\"" + [] {
             // Builds a name of 67 characters at 3 UTF-8 bytes each, 201 bytes in all. It is
             // refused although it is far below 200 characters, which proves that the limit counts
             // bytes.
             std::string s;
             for (int i = 0; i < 67; ++i) s += "あ";
             return s;
         }() + "\"}"),
         name_text},
        {"name number", manifest_with(kImageManifest, R"({"name":1})"), name_text},
        {"duration 0", manifest_with(kImageManifest, R"({"default_duration_ms":0})"), duration},
        {"duration 1", manifest_with(kImageManifest, R"({"default_duration_ms":1})"), "(accepted)"},
        {"duration over", manifest_with(kImageManifest, R"({"default_duration_ms":86400001})"), duration},
        {"duration fraction", manifest_with(kImageManifest, R"({"default_duration_ms":1.5})"), duration},
        {"duration negative", manifest_with(kImageManifest, R"({"default_duration_ms":-5})"), duration},
        {"world image", manifest_with(kImageManifest, R"({"target":"world"})"), pair},
        {"screen effekseer", manifest_with(kImageManifest, R"({"renderer":"effekseer"})"), pair},
        {"no target", manifest_with(kImageManifest, "{}", {"target"}), pair},
        {"image with textures", manifest_with(kImageManifest, R"({"textures":{}})"), image_only},
        {"image with shader null", manifest_with(kImageManifest, R"({"fragment_shader":null})"), image_only},
        {"image with a parameter",
         manifest_with(kImageManifest, R"({"parameters":{"u_a":{"type":"float","default":0}}})"), image_only},
        {"image with empty parameters", manifest_with(kImageManifest, R"({"parameters":{}})"), "(accepted)"},
        {"image with null parameters", manifest_with(kImageManifest, R"({"parameters":null})"), image_only},
        {"no image", manifest_with(kImageManifest, "{}", {"image"}), relative},
        {"absolute image", manifest_with(kImageManifest, R"({"image":"/flash.png"})"), relative},
        {"dot image", manifest_with(kImageManifest, R"({"image":"./flash.png"})"), relative},
        {"backslash image", manifest_with(kImageManifest, R"({"image":"a\\flash.png"})"), relative},
        {"case differs", manifest_with(kImageManifest, R"({"image":"Flash.png"})"), "参照されるファイルが同梱されていません。"},
    };
    for (const Case& c : cases) {
        // The accepted marker must stay bare; with the prefix added it could never match what
        // package_refusal returns.
        const std::string expected = c.expected == "(accepted)" ? c.expected : package_error(c.expected);
        EXPECT_EQ(package_refusal(image_package(c.manifest)), expected) << c.name;
    }
}

TEST(EffectPackage, ManifestPresenceAndSize) {
    // One message covers both a missing and an oversized manifest. The first package does hold a
    // manifest.json, but inside fx/, and only one at the archive root counts.
    const std::string needed = package_error("64KiB以内のmanifest.jsonが必要です。");
    EXPECT_EQ(package_refusal(zip_of({file_entry("fx/manifest.json", kImageManifest), file_entry("flash.png", "png 1 1")})),
              needed);
    // Trailing spaces are legal JSON whitespace, so padding changes the size but not the meaning.
    // The padded text is exactly kMaxManifestBytes long and passes; one more space is refused.
    std::string padded = kImageManifest + std::string(kMaxManifestBytes - kImageManifest.size(), ' ');
    EXPECT_EQ(package_refusal(image_package(padded)), "(accepted)");
    EXPECT_EQ(package_refusal(image_package(padded + " ")), needed);
}

// LICENSE.txt is allowed without being named in the manifest. It may be empty and may hold up to
// 65536 bytes, with 65537 refused. The byte 0xFF can't occur in UTF-8, so that file fails on
// encoding. The name is case-sensitive: license.txt is just an unreferenced file.
TEST(EffectPackage, LicenseFile) {
    EXPECT_EQ(package_refusal(image_package(kImageManifest, {file_entry("LICENSE.txt", "")})), "(accepted)");
    EXPECT_EQ(package_refusal(image_package(kImageManifest, {file_entry("LICENSE.txt", std::string(65536, 'l'))})),
              "(accepted)");
    const std::string license = package_error("LICENSE.txtは64KiB以内のUTF-8にしてください。");
    EXPECT_EQ(package_refusal(image_package(kImageManifest, {file_entry("LICENSE.txt", std::string(65537, 'l'))})), license);
    EXPECT_EQ(package_refusal(image_package(kImageManifest, {file_entry("LICENSE.txt", "\xFF")})), license);
    EXPECT_EQ(package_refusal(image_package(kImageManifest, {file_entry("license.txt", "MIT")})),
              package_error("manifest.jsonに指定していないファイルが含まれています。"));
}

// Uses one shader, one texture and one parameter, so a single valid package covers the three kinds
// of GLSL member. The paths must match the entries added by glsl_package.
const std::string kGlslManifest =
    R"({"format":"corvalen-effect","version":1,"target":"screen","renderer":"glsl","fragment_shader":"fx.glsl",)"
    R"("textures":{"u_mask":"tex/mask.png"},"parameters":{"u_strength":{"type":"float","default":0.5}}})";

Bytes glsl_package(const std::string& manifest, std::vector<ZipEntry> more = {}) {
    std::vector<ZipEntry> entries = {file_entry("manifest.json", manifest), file_entry("fx.glsl", kShader),
                                     file_entry("tex/mask.png", fake_image("png", 4, 4))};
    entries.insert(entries.end(), more.begin(), more.end());
    return zip_of(entries);
}

TEST(EffectPackage, GlslEffectWithTextureAndParameter) {
    auto result = check(glsl_package(kGlslManifest));
    ASSERT_TRUE(result) << result.error().message;
    // The returned effect keeps the parameters but not the shader or texture paths. The 4x4 mask
    // accounts for the 64 decoded bytes checked next.
    EXPECT_EQ(to_compact_json((*result)["effect"]),
              R"({"parameters":{"u_strength":{"default":0.5,"type":"float"}},"renderer":"glsl","target":"screen"})");
    EXPECT_TRUE(json_equal((*result)["decoded_texture_bytes"], 64));
}

// The table holds refusals only, so the prefix is added to each row. The accepted package after it
// leaves out tex/mask.png along with "textures", because a file that the manifest doesn't name
// would itself be refused.
TEST(EffectPackage, GlslCaseTable) {
    struct Case {
        std::string name;
        std::string manifest;
        std::string expected;
    };
    const std::string textures = "テクスチャは8件以内にしてください。";
    // Order matters in the nine-texture row: its paths name no packed file, yet the expected text
    // is the one about the count, so the count has to be checked before any lookup. Textures and
    // parameters share one set of names, which is why a parameter called u_mask clashes.
    const std::vector<Case> cases = {
        {"image null", manifest_with(kGlslManifest, R"({"image":null})"), "シェーダー効果の参照項目が不正です。"},
        {"effect", manifest_with(kGlslManifest, R"({"effect":"a.efkpkg"})"), "シェーダー効果の参照項目が不正です。"},
        {"textures array", manifest_with(kGlslManifest, R"({"textures":["tex/mask.png"]})"), textures},
        {"textures null", manifest_with(kGlslManifest, R"({"textures":null})"), textures},
        {"nine textures (nothing read)", manifest_with(kGlslManifest, R"({"textures":{"u_1":"x","u_2":"x","u_3":"x",)"
                                                                      R"("u_4":"x","u_5":"x","u_6":"x","u_7":"x",)"
                                                                      R"("u_8":"x","u_9":"x"}})"),
         textures},
        {"bad texture name", manifest_with(kGlslManifest, R"({"textures":{"mask":"tex/mask.png"}})"),
         "テクスチャ名はu_で始めてください。"},
        {"texture reference number", manifest_with(kGlslManifest, R"({"textures":{"u_mask":3}})"),
         "素材の参照先には相対パスを指定してください。"},
        {"parameter named like a texture",
         manifest_with(kGlslManifest, R"({"parameters":{"u_mask":{"type":"float","default":0}}})"),
         "調整項目・テクスチャの名前は重複しないu_始まりにしてください。"},
        {"no shader", manifest_with(kGlslManifest, "{}", {"fragment_shader"}), "素材の参照先には相対パスを指定してください。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(package_refusal(glsl_package(c.manifest)), package_error(c.expected)) << c.name;
    }
    // Textures are optional.
    EXPECT_EQ(package_refusal(zip_of({file_entry("manifest.json", manifest_with(kGlslManifest, "{}", {"textures"})),
                              file_entry("fx.glsl", kShader)})),
              "(accepted)");
    // A broken shader is reported with the shader's text.
    EXPECT_EQ(package_refusal(zip_of({file_entry("manifest.json", kGlslManifest), file_entry("fx.glsl", "void main(){}"),
                              file_entry("tex/mask.png", "png 1 1")})),
              package_error(kShaderEntryText));
}

// The decoded total is charged per texture name, not per file: the 4x4 mask costs 64 bytes under
// u_a and again under u_b, giving 128.
TEST(EffectPackage, OneImageNamedTwiceCountsTwice) {
    auto result = check(glsl_package(manifest_with(kGlslManifest, R"({"textures":{"u_a":"tex/mask.png","u_b":"tex/mask.png"},"parameters":{}})")));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(json_equal((*result)["decoded_texture_bytes"], 128));
}

TEST(TextureCheck, ExtensionMustAgreeWithContent) {
    struct Case {
        std::string name;
        std::string content;
        std::string expected;
    };
    const std::string mismatch = package_error("テクスチャは拡張子と内容が一致するPNG/JPEG/WebPにしてください。");
    // The extension is compared without regard to case and is taken after the last dot, so
    // a.tar.png counts as png. A bare "png" passes, while "a." and "textures/mask" don't match.
    // The gif row expects the image check's own message, unprefixed.
    const std::vector<Case> cases = {
        {"a.PNG", "png 1 1", "(accepted)"},
        {"a.png", "jpeg 1 1", mismatch},
        {"a.jpeg", "jpeg 1 1", "(accepted)"},
        {"a.JPG", "jpeg 1 1", "(accepted)"},
        {"a.webp", "webp 1 1", "(accepted)"},
        {"a.webp", "png 1 1", mismatch},
        {"a.gif", "gif 1 1", testing::kFakeNotAnImage},
        {"png", "png 1 1", "(accepted)"},
        {"textures/mask", "png 1 1", mismatch},
        {"a.tar.png", "png 1 1", "(accepted)"},
        {"a.", "png 1 1", mismatch},
    };
    for (const Case& c : cases) {
        // Starts from zero for each row so that no row can fail on the total left by an earlier
        // one.
        std::uint64_t total = 0;
        auto result = validate_effect_textures(c.name, testing::to_bytes(c.content), total, &fake_image_check);
        EXPECT_EQ(result ? "(accepted)" : result.error().message, c.expected) << c.name;
    }
}

TEST(TextureCheck, DecodedTotalLimit) {
    // 8192 * 4096 * 4 is 134217728 bytes, so two such images land exactly on the limit.
    const auto half = testing::to_bytes(fake_image("png", 8192, 4096));  // 128 MiB decoded
    std::uint64_t total = 0;
    EXPECT_TRUE(validate_effect_textures("a.png", half, total, &fake_image_check));
    EXPECT_TRUE(validate_effect_textures("b.png", half, total, &fake_image_check));
    // Reaching the limit exactly is allowed. The 1x1 image that follows adds just 4 bytes and is
    // the first to be refused.
    EXPECT_EQ(total, kMaxDecodedTextureBytes);
    auto third = validate_effect_textures("c.png", testing::to_bytes("png 1 1"), total, &fake_image_check);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message, package_error("テクスチャの展開合計は256MiBまでです。"));
    // A refused texture must leave the caller's total as it was.
    EXPECT_EQ(total, kMaxDecodedTextureBytes);
}

// The count must be a non-negative JSON integer. 1.0 is refused for its type although its value is
// small, and a missing member is refused instead of being read as zero.
TEST(TextureCheck, DecodedBytesThatAreNotACountAreOverTheLimit) {
    for (const char* meta : {R"({"decoded_bytes":-1})", R"({"decoded_bytes":1.0})", "{}"}) {
        std::uint64_t total = 0;
        auto added = add_decoded_texture_bytes(*parse_json_value(meta), total);
        EXPECT_FALSE(added) << meta;
        EXPECT_EQ(total, 0u);
    }
}

// A stored Effekseer package inside a world effect.
Bytes world_package(const std::string& effect_name, const Bytes& inner, std::vector<ZipEntry> more = {}) {
    // effect_name is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    // WorldEffectWithEffekseerPackage repeats this text to compute its size; change both together.
    const std::string manifest = R"({"format":"corvalen-effect","version":1,"target":"world","renderer":"effekseer",)"
                                 R"("effect":")" + effect_name + R"(","parameters":{"u_power":{"type":"float",)"
                                 R"("default":1,"input":0}}})";
    // file_entry takes text, so the binary package is assigned afterwards. It stays uncompressed,
    // which makes its expanded size equal to inner.size().
    ZipEntry effect = file_entry(effect_name, "");
    effect.data = inner;
    std::vector<ZipEntry> entries = {file_entry("manifest.json", manifest), effect};
    entries.insert(entries.end(), more.begin(), more.end());
    return zip_of(entries);
}

Bytes inner_package() {
    Bytes binary = {'S', 'K', 'F', 'E', 0, 0, 0, 0, 0, 0, 0, 0};  // version 0, one empty table
    // The string is built from iterators because the binary contains zero bytes, where a C string
    // would stop. Its 12 bytes are the 12 added to inner_expanded in the test below.
    return zip_of({file_entry("metafile.json", R"({"files":{"fx.efk":{"type":"Effect"}}})"),
                   file_entry("fx.efk", std::string(binary.begin(), binary.end()))});
}

TEST(EffectPackage, WorldEffectWithEffekseerPackage) {
    const Bytes inner = inner_package();
    auto result = check(world_package("fire.EFKPKG", inner));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(to_compact_json((*result)["effect"]["renderer"]), "\"effekseer\"");
    // The outer manifest and the package as stored, plus the inner metafile
    // and binary.
    const std::uint64_t inner_expanded = std::string(R"({"files":{"fx.efk":{"type":"Effect"}}})").size() + 12;
    const std::uint64_t manifest_size = std::string(R"({"format":"corvalen-effect","version":1,"target":"world",)"
                                                    R"("renderer":"effekseer","effect":"fire.EFKPKG","parameters":)"
                                                    R"({"u_power":{"type":"float","default":1,"input":0}}})")
                                            .size();
    // The inner package is counted twice on purpose: once as a stored file of the outer archive
    // and once more as its own expanded entries.
    EXPECT_TRUE(json_equal((*result)["expanded_bytes"], manifest_size + inner.size() + inner_expanded));

    // The extension alone is enough of a name, and fire.EFKPKG above shows that its case is
    // ignored. The same bytes named .efk are refused.
    EXPECT_EQ(package_refusal(world_package(".efkpkg", inner)), "(accepted)");
    EXPECT_EQ(package_refusal(world_package("fire.efk", inner)), package_error("自己完結した.efkpkgを指定してください。"));
    // Entries inside the inner package are its own business, not the outer
    // manifest's; a second outer file is not.
    EXPECT_EQ(package_refusal(world_package("fire.efkpkg", inner, {file_entry("x.txt", "x")})),
              package_error("manifest.jsonに指定していないファイルが含まれています。"));
}

TEST(EffectPackage, WorldEffectForbiddenKeys) {
    const Bytes inner = inner_package();
    ZipEntry effect = file_entry("fire.efkpkg", "");
    effect.data = inner;
    // Each key is present with the value null, so the test fails if the rule looks at values
    // instead of presence. The manifest is built here because world_package can't add keys.
    for (const char* key : {"image", "fragment_shader", "textures"}) {
        Json manifest = {{"format", "corvalen-effect"}, {"version", 1},          {"target", "world"},
                         {"renderer", "effekseer"},     {"effect", "fire.efkpkg"}, {key, nullptr}};
        EXPECT_EQ(package_refusal(zip_of({file_entry("manifest.json", to_compact_json(manifest)), effect})),
                  package_error("空間効果にはeffectだけを指定してください。"))
            << key;
    }
}

TEST(EffectPackage, OuterAndInnerArchivesShareOneBudget) {
    // 40 MiB expanded outside (three stored fillers the manifest cannot
    // reference are never reached: the inner read fails first) plus 30 MiB
    // inside.
    auto filler = [](const std::string& name, std::size_t size) {
        // Zeros deflate to almost nothing, so the archive stays small while its entries expand to
        // many MiB.
        ZipEntry e = file_entry(name, "");
        e.data.assign(size, 0);
        e.deflate = true;
        return e;
    };
    // The inner fillers expand to 15 + 15 = 30 MiB and the outer ones below to 16 + 16 + 8 = 40
    // MiB, which must be summed for the refusal. The outer fillers are also unreferenced, yet the
    // expected text is the archive rule, so the budget has to run out before that check.
    const Bytes inner = zip_of({file_entry("metafile.json", R"({"files":{"fx.efk":{"type":"Effect"}}})"),
                                filler("a", 15 * kMiB), filler("b", 15 * kMiB)});
    const Bytes outer = world_package("fire.efkpkg", inner, {filler("x1", 16 * kMiB), filler("x2", 16 * kMiB),
                                                             filler("x3", 8 * kMiB)});
    EXPECT_EQ(package_refusal(outer), package_error(kArchiveRuleText));
}

}  // namespace
}  // namespace corvalen::asset_validation::effect
