/*
 * Checks validate_model_lod and copy_used_model_lod_sets with tables of JSON text. Both work on
 * "model_lod_sets", which maps the id of a near model to a list of one or two further levels, each
 * with a model id and a screen height ratio. The validator yields a message, empty when the
 * document is accepted. The copy looks for the models that a target document uses and puts the
 * matching sets of a source document into that target, changing it in place.
 */
#include "corvalen/validation/model_lod.h"

#include <string>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::JsonCase;
using testing::message_of;

// Two of these are easy to confuse. A level with a single member, or one that is no object, gives
// kLevelShape; a level with two members of which the ratio is misnamed gives kRatio.
constexpr const char* kNotMap = "距離別モデルは近景素材IDの辞書です";
constexpr const char* kLevelCount = "中景・遠景は1〜2段階で指定してください";
constexpr const char* kLevelShape = "距離別モデルの段階には素材IDと画面高の割合を指定してください";
constexpr const char* kAssetId = "モデル素材IDが必要です";
constexpr const char* kRatio = "画面高の割合が必要です";
constexpr const char* kDistinct = "近景・中景・遠景には別々のモデル素材を指定してください";
constexpr const char* kOrder = "画面高の割合は0より大きく1以下で、近い段階から降順に指定してください";

// The sizes are UTF-8 bytes, not characters. kNotMap has 16 characters of three bytes and the two
// letters "ID": 16 * 3 + 2 = 50. A character lost or changed to another width in a constant above
// shows up here.
TEST(ValidateModelLod, MessageLengths) {
    EXPECT_EQ(std::string(kNotMap).size(), 50u);
    EXPECT_EQ(std::string(kLevelCount).size(), 56u);
    EXPECT_EQ(std::string(kLevelShape).size(), 89u);
    EXPECT_EQ(std::string(kAssetId).size(), 32u);
    EXPECT_EQ(std::string(kRatio).size(), 33u);
    EXPECT_EQ(std::string(kDistinct).size(), 81u);
    EXPECT_EQ(std::string(kOrder).size(), 101u);
}

// A document without the key passes, and so does one that is not an object. A key that is present
// must hold an object, so null and an array are refused. An empty object is fine, as it has no
// sets to check.
TEST(ValidateModelLod, Cases) {
    // Ids must differ from each other and from the set's own key: level "m" in set "m" is refused.
    // Blank ids, including one made of the full-width space U+3000, get that same message. Ratios
    // must fall strictly, so 0.5 followed by 0.5 fails; 1 is allowed and 0 is not. In the last row
    // set "a" has a level "a" and set "b" has no levels; sorted order puts "a" first, hence
    // kDistinct and not kLevelCount.
    const JsonCase cases[] = {
        {R"({})", ""},
        {R"([])", ""},
        {R"({"model_lod_sets": {}})", ""},
        {R"({"model_lod_sets": null})", kNotMap},
        {R"({"model_lod_sets": []})", kNotMap},
        {R"({"model_lod_sets": {"m": []}})", kLevelCount},
        {R"({"model_lod_sets": {"m": {}}})", kLevelCount},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a", "switch_below_screen_height": 0.5},
             {"asset_id": "b", "switch_below_screen_height": 0.2}, {"asset_id": "c", "switch_below_screen_height": 0.1}]}})",
         kLevelCount},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a", "switch_below_screen_height": 0.5},
             {"asset_id": "b", "switch_below_screen_height": 0.25}]}})", ""},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a", "switch_below_screen_height": 1},
             {"asset_id": "b", "switch_below_screen_height": 0.5}]}})", ""},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a"}]}})", kLevelShape},
        {R"({"model_lod_sets": {"m": [3]}})", kLevelShape},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a", "ratio": 0.5}]}})", kRatio},
        {R"({"model_lod_sets": {"m": [{"asset_id": 3, "switch_below_screen_height": 0.5}]}})", kAssetId},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a", "switch_below_screen_height": "0.5"}]}})", kRatio},
        {R"({"model_lod_sets": {"m": [{"asset_id": "m", "switch_below_screen_height": 0.5}]}})", kDistinct},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a", "switch_below_screen_height": 0.5},
             {"asset_id": "a", "switch_below_screen_height": 0.2}]}})", kDistinct},
        {R"({"model_lod_sets": {"m": [{"asset_id": "  ", "switch_below_screen_height": 0.5}]}})", kDistinct},
        {R"({"model_lod_sets": {"": [{"asset_id": "a", "switch_below_screen_height": 0.5}]}})", kDistinct},
        {R"({"model_lod_sets": {"\u3000": [{"asset_id": "a", "switch_below_screen_height": 0.5}]}})", kDistinct},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a", "switch_below_screen_height": 0.5},
             {"asset_id": "b", "switch_below_screen_height": 0.5}]}})", kOrder},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a", "switch_below_screen_height": 0.25},
             {"asset_id": "b", "switch_below_screen_height": 0.5}]}})", kOrder},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a", "switch_below_screen_height": 1.5}]}})", kOrder},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a", "switch_below_screen_height": 0}]}})", kOrder},
        {R"({"model_lod_sets": {"m": [{"asset_id": "a", "switch_below_screen_height": -0.1}]}})", kOrder},
        // The set whose key sorts first is reported.
        {R"({"model_lod_sets": {"b": [], "a": [{"asset_id": "a", "switch_below_screen_height": 0.5}]}})", kDistinct},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(validate_model_lod(J(c.input))), c.message) << c.input;
}

TEST(CopyUsedModelLodSets, Cases) {
    // The shared source for the rows below. No target refers to "unused", so finding it in a
    // result would mean that sets are copied without regard to use.
    const Json source = J(R"({"model_lod_sets": {"m": [{"asset_id": "m2", "switch_below_screen_height": 0.5}],
                                                  "n": [{"asset_id": "n2", "switch_below_screen_height": 0.4}],
                                                  "unused": [{"asset_id": "u2", "switch_below_screen_height": 0.3}]}})");
    // A null source stands for the shared one above. A source without sets leaves the target's own
    // sets alone, but a source with sets replaces them: when no object uses one, the member is
    // removed. A target that is an array stays as it is, though it names "m". Models are found in
    // objects and in the object overrides of scene presets. Two objects with "m" give one entry,
    // and "absent" gives none because the source has no such set.
    const struct {
        const char* source;
        const char* target;
        const char* expected;
    } cases[] = {
        {R"({})", R"({"model_lod_sets": {"x": []}})", R"({"model_lod_sets": {"x": []}})"},
        {nullptr, R"({"objects": {"a": {}}, "model_lod_sets": {"x": []}})", R"({"objects": {"a": {}}})"},
        {nullptr, R"([{"components": {"model": {"asset_id": "m"}}}])", R"([{"components": {"model": {"asset_id": "m"}}}])"},
        {nullptr, R"({"objects": {"a": {"components": {"model": {"asset_id": "m"}}},
                                  "b": {"components": {"model": {"asset_id": "m"}}},
                                  "c": {"components": {"model": {"asset_id": "absent"}}}}})",
         R"({"objects": {"a": {"components": {"model": {"asset_id": "m"}}},
                         "b": {"components": {"model": {"asset_id": "m"}}},
                         "c": {"components": {"model": {"asset_id": "absent"}}}},
             "model_lod_sets": {"m": [{"asset_id": "m2", "switch_below_screen_height": 0.5}]}})"},
        {nullptr, R"({"scene_presets": {"s": {"object_overrides": {"a": {"components": {"model": {"asset_id": "n"}}}}}}})",
         R"({"scene_presets": {"s": {"object_overrides": {"a": {"components": {"model": {"asset_id": "n"}}}}}},
             "model_lod_sets": {"n": [{"asset_id": "n2", "switch_below_screen_height": 0.4}]}})"},
    };
    for (const auto& c : cases) {
        // Parsed anew for each row, because the call below writes into it.
        Json target = J(c.target);
        copy_used_model_lod_sets(c.source ? J(c.source) : source, target);
        // The parsed values are compared and not their text, so the spacing and line breaks of the
        // expected JSON do not matter.
        EXPECT_TRUE(json_equal(target, J(c.expected))) << to_compact_json(target);
    }
}

}  // namespace
}  // namespace corvalen::validation
