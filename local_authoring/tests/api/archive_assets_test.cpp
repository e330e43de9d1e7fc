/*
 * Tests the rewriting of asset ids inside JSON and the planning of an import from an archive into
 * a project. The import tests build an archive with `archive_of` and a document with
 * `document_using`, whose references decide which assets are needed. The resulting plan maps
 * archive ids to project ids and holds the new records under the project ids.
 */
#include <gtest/gtest.h>

#include "corvalen/local_authoring/local_api.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;
using testing::TempDir;

// Cycles and missing dependencies share this one error, so the tests compare against it whole.
const LocalApiError kBrokenDeps =
    invalid_request_error("素材の依存関係が循環しているか、必要な素材が不足しています。");

// Each record carries a foreign owner and a path that climbs out of its folder, so a test can tell
// that the import replaced both. An asset without dependencies gets no `dependency_asset_ids`
// member at all.
JsonMap archive_of(std::initializer_list<std::pair<std::string, std::vector<std::string>>> assets) {
    JsonMap out;
    for (const auto& [id, deps] : assets) {
        Json record = {{"id", id}, {"kind", "model"}, {"owner", "someone"}, {"path", "x/../../etc"}};
        if (!deps.empty()) record["dependency_asset_ids"] = deps;
        out.emplace(id, std::move(record));
    }
    return out;
}

// Puts each id in an object of its own, keyed o0, o1 and so on, at components.model.asset_id.
Json document_using(std::initializer_list<const char*> ids) {
    Json objects = Json::object();
    int n = 0;
    for (const char* id : ids) {
        objects["o" + std::to_string(n++)] = {{"components", {{"model", {{"asset_id", id}}}}}};
    }
    return {{"objects", std::move(objects)}};
}

TEST(RemapAssetIds, RewritesEveryReferencePositionAndNothingElse) {
    Json value = json_text(R"({
      "asset": "a", "asset_id": "a", "asset_ref": "b", "model_asset_id": "a", "name": "a",
      "assets": ["a", "x", 3], "asset_ids": ["b"], "dependency_asset_ids": ["a"],
      "asset_refs": {"a": {"kind": "model"}, "x": {}},
      "model_lod_sets": {"b": {"levels": [{"asset_id": "a"}]}},
      "_asset_use_sources": {"a": "a", "asset_id": "a"},
      "nested": [{"texture_asset_id": "b", "label": "b"}],
      "body": "![pic](asset://a) and asset://a in text"
    })");
    remap_asset_ids(value, {{"a", "A"}, {"b", "B"}});
    const Json expected = json_text(R"({
      "asset": "A", "asset_id": "A", "asset_ref": "B", "model_asset_id": "A", "name": "a",
      "assets": ["A", "x", 3], "asset_ids": ["B"], "dependency_asset_ids": ["A"],
      "asset_refs": {"A": {"kind": "model"}, "x": {}},
      "model_lod_sets": {"B": {"levels": [{"asset_id": "A"}]}},
      "_asset_use_sources": {"a": "a", "asset_id": "a"},
      "nested": [{"texture_asset_id": "B", "label": "b"}],
      "body": "![pic](asset://A) and asset://a in text"
    })");
    EXPECT_TRUE(json_equal(value, expected)) << to_pretty_json(value);
}

// "tex" is needed twice, directly and through "buf", yet is planned once. "unused" is left out
// because nothing refers to it, and "elsewhere", which the archive lacks, is no error when the
// document itself names it. Ids that are free in the project are kept.
TEST(ImportAssets, PlansNeededAssetsAfterTheirDependencies) {
    TempDir dir;
    const JsonMap archive = archive_of({{"model", {"tex", "buf"}}, {"tex", {}}, {"buf", {"tex"}}, {"unused", {}}});
    auto plan = import_assets_into_project(dir.path(), {}, archive, document_using({"model", "elsewhere"}));
    ASSERT_TRUE(plan.has_value()) << format_local_error(plan.error());
    EXPECT_EQ(plan->ids, (AssetIdMap{{"buf", "buf"}, {"model", "model"}, {"tex", "tex"}}));
    ASSERT_EQ(plan->assets.size(), 3u);
    const Json& record = plan->assets.at("model").record;
    EXPECT_EQ(plan->assets.at("model").archive_id, "model");
    EXPECT_EQ(record["owner"], "local-author");
    EXPECT_EQ(record["path"], "assets/model.bin");
    EXPECT_EQ(record["id"], "model");
}

// Each id is unusable for another reason: "model" has a project record, "../evil" would leave the
// assets folder, and "stray" has only a file on disk.
TEST(ImportAssets, TakenOrUnsafeIdsGetFreshOnesAndDependenciesFollow) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "assets");
    testing::write_text(dir.path() / "assets/stray.bin", "x");
    const JsonMap project = {{"model", Json::object()}};
    const JsonMap archive = archive_of({{"model", {"../evil"}}, {"../evil", {"stray"}}, {"stray", {}}});
    auto plan = import_assets_into_project(dir.path(), project, archive, document_using({"model"}));
    ASSERT_TRUE(plan.has_value()) << format_local_error(plan.error());
    ASSERT_EQ(plan->ids.size(), 3u);
    for (const auto& [archive_id, project_id] : plan->ids) {
        // 38 is the 6 characters of "asset_" plus 32 more.
        EXPECT_TRUE(project_id.starts_with("asset_") && project_id.size() == 38) << archive_id << " " << project_id;
        const Json& record = plan->assets.at(project_id).record;
        EXPECT_EQ(record["path"], "assets/" + project_id + ".bin");
    }
    const Json& model = plan->assets.at(plan->ids.at("model")).record;
    // The dependency must name the new id; the archive's "../evil" would point at nothing in the
    // plan.
    EXPECT_EQ(model["dependency_asset_ids"], Json::array({plan->ids.at("../evil")}));
}

// In turn: an asset that depends on itself, a cycle of two, and a dependency the archive lacks.
// Unlike an unknown id in the document, an unknown dependency refuses the import.
TEST(ImportAssets, CyclesAndMissingDependenciesAreRefused) {
    TempDir dir;
    const std::vector<JsonMap> archives = {
        archive_of({{"model", {"model"}}}),
        archive_of({{"model", {"a"}}, {"a", {"model"}}}),
        archive_of({{"model", {"missing"}}}),
    };
    for (const auto& archive : archives) {
        auto plan = import_assets_into_project(dir.path(), {}, archive, document_using({"model"}));
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error(), kBrokenDeps);
    }
}

}  // namespace
}  // namespace corvalen::local_authoring
