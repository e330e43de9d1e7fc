/*
 * Checks how a world package and its asset records are brought into the form an archive stores,
 * and which error each bad input gives. The tables of cases start from input that is accepted as
 * it stands and change one thing, so a failure points at that change. Refusals are compared by
 * code and exact Japanese text, so rewording a message means changing it here too. Each test
 * builds its own JSON and shares no state with the others, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "archive/archive_fixtures.h"
#include "corvalen/local_authoring/world_archive.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;
using testing::png_record;
using testing::world_document_using;
using testing::world_package;

// One edit to an otherwise accepted package and the result it must lead to. When `code` is empty,
// `message` is not looked at.
struct PackageCase {
    const char* label;
    std::function<void(Json&)> change;
    std::string code;  // empty: accepted
    std::string message;
};

// Lengths are tried one step outside the limit, such as 129 bytes for a dice system that may have
// 128. The blank name holds an ideographic space, U+3000, so trimming must know more than ASCII
// blanks. The last two cases belong together: an `avatar_set_id` on an object is refused, while a
// `set_id` found only in the history does not stop the export.
TEST(WorldPackage, NormalisesOrRefuses) {
    const std::vector<PackageCase> cases = {
        {"settings null", [](Json& p) { p["settings"] = nullptr; }, "invalid_archive", "ワールド設定が不正です。"},
        {"extra setting", [](Json& p) { p["settings"] = json_text(R"({"dice_system":"DiceBot","x":1})"); },
         "invalid_archive", "判定システムは1〜128文字のASCII英数字・._:-で指定してください。"},
        {"dice 129 bytes", [](Json& p) { p["settings"] = Json{{"dice_system", std::string(129, 'a')}}; },
         "invalid_archive", "判定システムは1〜128文字のASCII英数字・._:-で指定してください。"},
        {"dice slash", [](Json& p) { p["settings"] = Json{{"dice_system", "a/b"}}; }, "invalid_archive",
         "判定システムは1〜128文字のASCII英数字・._:-で指定してください。"},
        {"blank name", [](Json& p) { p["name"] = " \u3000 "; }, "invalid_archive",
         "ワールド名は制御文字を含まない1〜120文字にしてください。"},
        {"numeric name", [](Json& p) { p["name"] = 42; }, "invalid_archive", "ワールド名が必要です。"},
        {"assets empty array", [](Json& p) { p["assets"] = Json::array(); }, "invalid_archive",
         "WorldDocumentをdocumentに入れたworldパッケージが必要です。"},
        {"kind scene", [](Json& p) { p["kind"] = "scene"; }, "invalid_archive",
         "WorldDocumentをdocumentに入れたworldパッケージが必要です。"},
        {"version name line break", [](Json& p) { p["source_version_name"] = "初版\n"; }, "invalid_archive",
         "バージョン名は制御文字を含まない1〜120文字にしてください。"},
        {"version name number", [](Json& p) { p["source_version_name"] = 3; }, "invalid_archive",
         "バージョン名は文字列にしてください。"},
        {"avatar set", [](Json& p) { p["document"]["objects"].begin()->operator[]("avatar_set_id") = "set1"; },
         "avatar_set_export_unsupported",
         "アバターセットを使用するデータのZIP移送にはまだ対応していません。単体モデルへ変更してから書き出してください。"},
        {"avatar set only in history", [](Json& p) { p["document"]["history"] = Json::array({Json{{"set_id", "s"}}}); },
         "", ""},
    };
    for (const auto& c : cases) {
        // Built afresh for each case because the edit works in place; a shared package would carry
        // the null settings of the first case into all later ones.
        Json package = world_package(world_document_using({}));
        c.change(package);
        auto result = normalize_world_package(package);
        if (c.code.empty()) {
            EXPECT_TRUE(result.has_value()) << c.label;
        } else {
            // An assertion that ends the test, since error() may only be read from a result that
            // holds no value. The cases after a wrongly accepted one are then not run.
            ASSERT_FALSE(result.has_value()) << c.label;
            EXPECT_EQ(result.error(), (LocalApiError{c.code, c.message})) << c.label;
        }
    }
}

TEST(WorldPackage, TrimsNamesDefaultsSettingsAndDropsVersionId) {
    // The line break at the end of the name is trimmed away with the blanks. A version name is
    // stricter: in the table above "初版\n" is refused, though plain blanks around it are trimmed
    // here.
    Json package = world_package(world_document_using({}), "  My World\n");
    package["source_version_id"] = "version_x";
    package["source_version_name"] = " 初版 ";
    package["extra"] = true;
    auto result = normalize_world_package(package);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["name"], "My World");
    // Comparing the whole text also proves that no further key stands in the settings.
    EXPECT_EQ(to_compact_json((*result)["settings"]), R"({"dice_system":"DiceBot"})");
    EXPECT_EQ((*result)["source_version_name"], "初版");
    EXPECT_FALSE(result->contains("source_version_id"));
    // An unknown key at the top level is dropped without an error, whereas an unknown key inside
    // the settings is refused.
    EXPECT_FALSE(result->contains("extra"));
    package["source_version_name"] = nullptr;
    // A null version name counts as absent and leaves no key behind, unlike the number 3, which is
    // refused as not being a string.
    auto without = normalize_world_package(package);
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(without->contains("source_version_name"));
}

TEST(ManifestAsset, WritesTheEntryInItsFormAndRefusesBadRecords) {
    Json record = png_record("a", "assets/a.png");
    // Out of order and with a repeat on purpose: "b", "a", "b" must come out as "a", "b", so equal
    // sets of dependencies give equal manifests.
    record["dependency_asset_ids"] = json_text(R"(["b","a","b"])");
    record["tags"] = Json::array();
    record["license"] = nullptr;
    // Of the metadata only the licence survives. The MIME type in the entry is the record's own
    // "image/png", not the "x" given here.
    record["metadata"] = json_text(R"({"license":{"name":"CC0"},"mime_type":"x"})");
    record["reason"] = "dropped";
    const std::string hash(64, 'a');
    // Path, size and hash in the entry are the arguments, so the record's own "assets/a.png" gives
    // way to "assets/0000.png".
    auto entry = normalize_manifest_asset(record, "assets/0000.png", 70, hash);
    ASSERT_TRUE(entry.has_value());
    // The exact text pins the key order as well as the content. It also shows that the null
    // licence and the `reason` leave no key, while the empty tag list stays.
    EXPECT_EQ(to_compact_json(*entry),
              R"({"content_hash":")" + hash +
                  R"(","dependency_asset_ids":["a","b"],"export_allowed":true,"id":"a","included":true,)"
                  R"("kind":"image","metadata":{"license":{"name":"CC0"}},"mime_type":"image/png",)"
                  R"("name":"Pixel a","path":"assets/0000.png","size":70,"tags":[]})");

    struct Case {
        const char* label;
        std::function<void(Json&)> change;
        LocalApiError error;
    };
    // The tag cases stand one past their limits, 31 tags of 30 and 51 characters of 50. Embedded
    // data is refused for the key alone, even when its text is empty.
    const std::vector<Case> cases = {
        {"export not allowed", [](Json& r) { r["export_allowed"] = false; },
         {"export_forbidden", "素材「Pixel a」は再配布できません。"}},
        {"licence forbids", [](Json& r) { r["license"] = json_text(R"({"allowRedistribution":false})"); },
         {"export_forbidden", "素材「Pixel a」は再配布できません。"}},
        {"status null", [](Json& r) { r["status"] = nullptr; }, {"missing_asset", "素材「Pixel a」は現在使用できません。"}},
        {"revoked", [](Json& r) { r["revoked"] = true; }, {"missing_asset", "素材「Pixel a」は現在使用できません。"}},
        {"31 tags", [](Json& r) { r["tags"] = Json(std::vector<std::string>(31, "t")); },
         {"invalid_archive", "素材タグは50文字以内・30件以内にしてください。"}},
        {"long tag", [](Json& r) { r["tags"] = Json::array({std::string(51, 't')}); },
         {"invalid_archive", "素材タグは50文字以内・30件以内にしてください。"}},
        {"embedded data", [](Json& r) { r["data_base64"] = ""; },
         {"invalid_archive", "素材のJSON埋め込みは使用できません。"}},
        {"kind and mime", [](Json& r) { r["mime_type"] = "audio/ogg"; },
         {"invalid_archive", "素材の種別とMIME型が未対応です。"}},
        {"dependency not array", [](Json& r) { r["dependency_asset_ids"] = "b"; },
         {"invalid_archive", "依存素材IDは配列にしてください。"}},
        {"dependency empty", [](Json& r) { r["dependency_asset_ids"] = Json::array({""}); },
         {"invalid_archive", "依存素材IDが不正です。"}},
        {"name control", [](Json& r) { r["name"] = "a\tb"; },
         {"invalid_archive", "素材名は制御文字を含まない1〜200文字にしてください。"}},
    };
    for (const auto& c : cases) {
        Json bad = png_record("a", "assets/a.png");
        c.change(bad);
        auto result = normalize_manifest_asset(bad, "assets/0000.png", 70, hash);
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label;
    }
    Json ready = png_record("a", "assets/a.png");
    // Null tags are no error, but unlike an empty array they leave no key in the entry.
    ready["tags"] = nullptr;
    auto passes = normalize_manifest_asset(ready, "assets/0000.png", 70, hash);
    ASSERT_TRUE(passes.has_value());
    EXPECT_FALSE(passes->contains("tags"));
}

// The first two assets share a kind and differ only in MIME type, yet 70,000,000 bytes is too much
// for the buffer and fine for the image. The motion's limit is 16 MiB inclusive: 16,777,216 bytes
// pass and one more is refused.
TEST(AssetSizeLimit, FollowsKindAndTopLevelMime) {
    const Json buffer = json_text(R"({"kind":"gltf_dependency","mime_type":"application/gltf-buffer"})");
    const Json image = json_text(R"({"kind":"gltf_dependency","mime_type":"image/png"})");
    const Json motion = json_text(R"({"kind":"avatar_motion"})");
    EXPECT_FALSE(check_asset_size_limit(buffer, 70'000'000).has_value());
    EXPECT_TRUE(check_asset_size_limit(image, 70'000'000).has_value());
    EXPECT_FALSE(check_asset_size_limit(motion, 16'777'217).has_value());
    EXPECT_TRUE(check_asset_size_limit(motion, 16'777'216).has_value());
    auto zero = check_asset_size_limit(image, 0);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().message, "素材が0バイトか、単体容量上限を超えています。");
}

TEST(NeededAssets, ClosesOverDependenciesAndRefusesBadSets) {
    // The world names only "b"; whatever else is collected must come through the dependencies.
    const Json package = world_package(world_document_using({"b"}));
    Json records = Json::array({png_record("c", "assets/c.png"), png_record("b", "assets/b.png"),
                                png_record("a", "assets/a.png"), png_record("z", "assets/z.png")});
    records[1]["dependency_asset_ids"] = Json::array({"c", "a"});
    auto needed = collect_needed_assets(package, records);
    ASSERT_TRUE(needed.has_value());
    // "c" and "a" come in through "b", and "z" stays out because nothing refers to it. The result
    // is ordered by id, not by the records' order c, b, a, z.
    ASSERT_EQ(needed->size(), 3u);
    EXPECT_EQ((*needed)[0].id, "a");
    EXPECT_EQ((*needed)[1].id, "b");
    EXPECT_EQ((*needed)[2].id, "c");

    Json duplicate = records;
    // Nothing uses "zz", so this shows that ids must be unique among all records, not just the
    // needed ones.
    duplicate.push_back(png_record("zz", "assets/x.png"));
    duplicate.push_back(png_record("zz", "assets/y.png"));
    EXPECT_EQ(collect_needed_assets(package, duplicate).error().message, "素材IDが重複しています。");
    Json missing = Json::array({png_record("b", "assets/b.png")});
    missing[0]["dependency_asset_ids"] = Json::array({"q"});
    EXPECT_EQ(collect_needed_assets(package, missing).error(),
              (LocalApiError{"missing_asset", "参照素材「q」がありません。"}));
    EXPECT_EQ(collect_needed_assets(package, Json::object()).error().message, "素材一覧は配列にしてください。");

    Json many_doc = world_document_using({});
    Json many_records = Json::array();
    Json ids = Json::array();
    // One asset more than the 2,000 allowed, each with its own id and record so that neither the
    // duplicate check nor the missing check can answer first.
    for (int i = 0; i < 2001; ++i) {
        const std::string id = "id" + std::to_string(i);
        ids.push_back(id);
        many_records.push_back(png_record(id, "assets/x.png"));
    }
    many_doc["objects"].begin()->operator[]("asset_ids") = ids;
    EXPECT_EQ(collect_needed_assets(world_package(many_doc), many_records).error().message, "同梱素材は2,000件までです。");
}

// A blank name counts as none, and so does an empty id, which leaves the word for unknown.
TEST(AssetLabel, FallsBackToIdThenUnknown) {
    EXPECT_EQ(asset_label(json_text(R"({"name":"A","id":"x"})")), "A");
    EXPECT_EQ(asset_label(json_text(R"({"id":"x"})")), "x");
    EXPECT_EQ(asset_label(json_text(R"({"name":" ","id":""})")), "不明");
    EXPECT_EQ(archive_asset_entry_name(2, "glb"), "assets/0002.glb");
    // Four digits are a minimum width: 2 is padded to 0002, while 12345 keeps all its digits.
    EXPECT_EQ(archive_asset_entry_name(12345, "png"), "assets/12345.png");
}

}  // namespace
}  // namespace corvalen::local_authoring
