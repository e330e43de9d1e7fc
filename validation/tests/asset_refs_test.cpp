/*
 * Table-driven tests pin down which strings in a JSON value are collected as asset or avatar set
 * ids, and which records count as not being images. Each row is parsed, scanned into an AssetIdSet
 * and compared as a list, so expected ids must be written in the order the set iterates, with "B"
 * before "a" and "" first. The rows of the first table run once per scan mode, because the modes
 * differ on empty list entries and on _avatar_set_sources.
 */
#include "corvalen/validation/asset_refs.h"

#include <vector>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;

// Starts from a fresh set on each call, so no row can inherit ids from the row before it.
std::vector<std::string> ids_of(const char* value, AssetScanMode mode = AssetScanMode::InUse) {
    AssetIdSet ids;
    collect_asset_ids(J(value), ids, mode);
    return {ids.begin(), ids.end()};
}

using Ids = std::vector<std::string>;

TEST(CollectAssetIds, Cases) {
    struct Case {
        const char* value;
        Ids in_use;
        Ids archive_check;
    };
    // The suffix asset_id is matched with case: foo_asset_id and _asset_id yield f and u, while
    // asset_idx and Asset_ID yield nothing. An empty single reference is dropped in both modes and
    // an empty list entry is kept by ArchiveCheck alone, but an empty key of asset_refs is
    // collected in both.
    const Case cases[] = {
        {R"({"asset_id":""})", {}, {}},
        {R"({"asset_id":5})", {}, {}},
        {R"({"asset_id":{"asset_id":"a"}})", {"a"}, {"a"}},
        {R"({"foo_asset_id":"f","_asset_id":"u","asset_idx":"x","Asset_ID":"y"})", {"f", "u"}, {"f", "u"}},
        {R"({"asset":"s","asset_ref":"r"})", {"r", "s"}, {"r", "s"}},
        {R"({"assets":["a","",3,{"asset_id":"b"}]})", {"a", "b"}, {"", "a", "b"}},
        {R"({"asset_ids":["x"],"dependency_asset_ids":["y",""]})", {"x", "y"}, {"", "x", "y"}},
        {R"({"assets":"a"})", {}, {}},
        {R"({"asset_refs":{"m1":{},"m2":{"image_asset_id":"i"}}})", {"i", "m1", "m2"}, {"i", "m1", "m2"}},
        {R"({"asset_refs":{"":{}}})", {""}, {""}},
        {R"({"model_lod_sets":{"near":{"levels":[{"asset_id":"mid"}]}}})", {"mid", "near"}, {"mid", "near"}},
        {R"({"_asset_use_sources":{"asset_id":"a"},"avatar_motion_sources":["b",{"asset_id":"c"}]})", {}, {}},
        {R"({"_avatar_set_sources":{"asset_id":"x"}})", {}, {"x"}},
        {R"json({"body":"![p](asset://img1)"})json", {"img1"}, {"img1"}},
        {R"({"body":{"asset_id":"w"}})", {"w"}, {"w"}},
        {R"([{"asset_id":"a"},{"x":{"asset_id":"a"}},{"asset_id":"B"}])", {"B", "a"}, {"B", "a"}},
        {R"("asset")", {}, {}},
        {R"(5)", {}, {}},
        {R"(null)", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids_of(c.value), c.in_use) << c.value;
        EXPECT_EQ(ids_of(c.value, AssetScanMode::ArchiveCheck), c.archive_check) << c.value;
    }
}

TEST(CollectAssetIds, AddsToWhatTheSetHolds) {
    AssetIdSet ids = {"kept"};
    collect_asset_ids(J(R"({"asset_id":"new"})"), ids, AssetScanMode::InUse);
    EXPECT_EQ(Ids(ids.begin(), ids.end()), (Ids{"kept", "new"}));
}

TEST(CollectFieldAssetIds, ModelLodSetsAlone) {
    AssetIdSet ids;
    // The set's own key is an id here, so near is collected along with the asset_id nested in its
    // levels.
    collect_field_asset_ids("model_lod_sets", J(R"({"near":{"levels":[{"asset_id":"far"}]}})"), ids,
                            AssetScanMode::InUse);
    EXPECT_EQ(Ids(ids.begin(), ids.end()), (Ids{"far", "near"}));
    // A default-built Json must add nothing, which leaves the two ids found above.
    collect_field_asset_ids("model_lod_sets", Json(), ids, AssetScanMode::InUse);
    EXPECT_EQ(ids.size(), 2u);
}

TEST(CollectAvatarSetIds, Cases) {
    // A set_id that holds an object is not searched further, unlike asset_id in the first table,
    // where the nested "a" is found.
    const std::pair<const char*, Ids> cases[] = {
        {R"({"history":[{"set_id":"h"}],"operations":{"set_id":"o"},"checkpoints":[{"set_id":"c"}]})", {}},
        {R"({"a":{"avatar_set_id":"s2"}})", {"s2"}},
        {R"({"set_id":{"set_id":"inner"}})", {}},
        {R"({"set_id":""})", {}},
        {R"({"_avatar_set_sources":{"set_id":"x"}})", {}},
        {R"([{"set_id":"b"},{"set_id":"a"},{"set_id":"a"}])", {"a", "b"}},
    };
    for (const auto& [value, expected] : cases) {
        AssetIdSet ids;
        collect_avatar_set_ids(J(value), ids);
        EXPECT_EQ(Ids(ids.begin(), ids.end()), expected) << value;
    }
}

TEST(AssetKindNotImage, Cases) {
    // No record at all gives false, while a record without a usable kind gives true.
    EXPECT_FALSE(asset_kind_not_image(nullptr));
    const std::pair<const char*, bool> cases[] = {
        {R"({"kind":"texture"})", false}, {R"({"kind":"image"})", false}, {R"({"kind":"character_image"})", false},
        {R"({"kind":"Image"})", true},    {R"({"kind":"model"})", true},  {R"({})", true},
        {R"([])", true},                  {R"({"kind":null})", true},
    };
    for (const auto& [record, expected] : cases) {
        const Json value = J(record);
        EXPECT_EQ(asset_kind_not_image(&value), expected) << record;
    }
}

}  // namespace
}  // namespace corvalen::validation
