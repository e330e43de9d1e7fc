/*
 * Checks the table that maps a near model's asset ID to its farther replacement levels, and
 * carries the entries still in use from one document to another. The two entry points are
 * independent: validation stops at the first problem with a message, while the copy does not
 * validate what it takes over. Both treat the near asset ID as the key that links a table entry to
 * the objects showing that model.
 */
#include "corvalen/validation/model_lod.h"

#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::lookup;

const Json& model_asset_id(const Json& object) {
    return lookup(lookup(lookup(object, "components"), "model"), "asset_id");
}

}  // namespace

ValidationResult validate_model_lod(const Json& document) {
    if (!detail::is_present(document, "model_lod_sets")) return validation_ok();
    const Json& sets = lookup(document, "model_lod_sets");
    if (!sets.is_object()) return validation_failure("距離別モデルは近景素材IDの辞書です");
    for (const auto& [near_id, levels] : sets.items()) {
        // Rejecting an empty array here also guarantees that the blank test on near_id inside the
        // level loop runs.
        if (!levels.is_array() || levels.empty() || levels.size() > kMaxModelLodLevels) {
            return validation_failure("中景・遠景は1〜2段階で指定してください");
        }
        // Seeded with the near ID so that a level cannot repeat it. The set is new for each entry,
        // so two entries may share a far model. Its views point into the document's strings.
        std::set<std::string_view> used{near_id};
        // Lets the first level pass the descending test; its upper limit is then 1.
        double previous = std::numeric_limits<double>::infinity();
        for (const Json& level : levels) {
            // Exactly two members, both looked up below, leaves no room for unknown keys.
            if (!level.is_object() || level.size() != 2) {
                return validation_failure("距離別モデルの段階には素材IDと画面高の割合を指定してください");
            }
            const Json& asset_id = lookup(level, "asset_id");
            if (!asset_id.is_string()) return validation_failure("モデル素材IDが必要です");
            const Json& ratio_value = lookup(level, "switch_below_screen_height");
            if (!ratio_value.is_number()) return validation_failure("画面高の割合が必要です");
            const auto& id = asset_id.get_ref<const std::string&>();
            if (detail::is_blank(near_id) || detail::is_blank(id) || !used.insert(id).second) {
                return validation_failure("近景・中景・遠景には別々のモデル素材を指定してください");
            }
            const double ratio = detail::number_of(ratio_value);
            // Phrased as a negated condition so that NaN fails too. Ratios 0.5, 0.2 pass; 0.5, 0.5
            // fail.
            if (!(ratio < previous && ratio > 0 && ratio <= 1)) {
                return validation_failure("画面高の割合は0より大きく1以下で、近い段階から降順に指定してください");
            }
            previous = ratio;
        }
    }
    return validation_ok();
}

void copy_used_model_lod_sets(const Json& source, Json& target) {
    const Json& sets = lookup(source, "model_lod_sets");
    // A target that is not an object has nowhere to keep sets.
    if (!sets.is_object() || !target.is_object()) return;
    // Points into target, which is therefore not written until the loop over users is done.
    std::vector<const Json*> users;
    const Json& objects = lookup(target, "objects");
    if (objects.is_object()) {
        for (const Json& object : objects) users.push_back(&object);
    }
    const Json& presets = lookup(target, "scene_presets");
    if (presets.is_object()) {
        for (const Json& preset : presets) {
            const Json& overrides = lookup(preset, "object_overrides");
            if (!overrides.is_object()) continue;
            for (const Json& override_value : overrides) users.push_back(&override_value);
        }
    }
    Json kept = Json::object();
    for (const Json* user : users) {
        const Json& id = model_asset_id(*user);
        if (!id.is_string()) continue;
        const auto it = sets.find(id.get_ref<const std::string&>());
        // Several users of one model write the same entry again, which changes nothing.
        if (it != sets.end()) kept[id.get<std::string>()] = *it;
    }
    if (!kept.empty()) {
        target["model_lod_sets"] = std::move(kept);
    } else {
        // Sets that target held before do not survive when none of its models has an entry in
        // source.
        target.erase("model_lod_sets");
    }
}

}  // namespace corvalen::validation
