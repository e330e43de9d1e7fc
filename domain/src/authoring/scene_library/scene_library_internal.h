#pragma once
// Helpers shared by saving and inserting a scene.

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json.h"
#include "corvalen/validation/action_rules.h"

namespace corvalen::domain::scene_library_detail {

// The feature names a document's content requires, as the sorted array its
// `feature_declarations` must hold.
inline Json document_features(const Json& document) {
    Json list = Json::array();
    for (const std::string& name : validation::collect_document_capabilities(document)) list.push_back(name);
    return list;
}

// A world document with the root and scene named and every collection empty.
inline Json empty_scene_document(std::string_view root, std::string_view scene) {
    Json document = Json::object();
    document["schema_version"] = "1.0.0";
    document["root_object_id"] = std::string(root);
    document["initial_scene_id"] = std::string(scene);
    for (const char* collection : {"objects", "scene_presets", "automations", "lua_scripts", "character_templates",
                                   "handouts", "cutins", "asset_refs"}) {
        document[collection] = Json::object();
    }
    document["feature_declarations"] = Json::array();
    return document;
}

// The feature names of a document whose automations change one at a time.
// What a document requires is the union of what its objects, scripts and
// scene presets require and what each automation requires on its own, so
// the tally keeps the part without automations and one set per automation,
// and never walks the whole document again.
class AutomationFeatureTally {
public:
    // `document` is only read; it is left as it was.
    explicit AutomationFeatureTally(Json& document) {
        Json* member = find_member(document, "automations");
        if (member == nullptr) {
            rest_ = validation::collect_document_capabilities(document);
            return;
        }
        Json automations = std::move(*member);
        *member = Json::object();
        rest_ = validation::collect_document_capabilities(document);
        *member = std::move(automations);
        if (!member->is_object()) return;
        for (const auto& [id, automation] : member->items()) set(id, automation);
    }

    // The automation under `id` is now `automation`.
    void set(const std::string& id, const Json& automation) {
        Json alone = Json::object();
        alone["automations"]["a"] = automation;
        per_automation_[id] = validation::collect_document_capabilities(alone);
    }

    // The sorted array `feature_declarations` must hold.
    Json features() const {
        validation::CapabilitySet all = rest_;
        for (const auto& [id, names] : per_automation_) all.insert(names.begin(), names.end());
        Json list = Json::array();
        for (const std::string& name : all) list.push_back(name);
        return list;
    }

private:
    validation::CapabilitySet rest_;
    std::map<std::string, validation::CapabilitySet, std::less<>> per_automation_;
};

// How the insert checks its automations against the merged document:
// Shortcut tries two checks that stand for all of them first; OneByOne
// always checks each automation on its own. Both give the same result.
enum class GatingPath { Shortcut, OneByOne };

// Fresh ids for a prefix ("scene_copy", "scene_state", "scene_frame").
using IdSource = std::function<std::string(std::string_view prefix)>;

// insert_library_scene with the id source and the gating path given, so
// that tests can compare both paths on identical ids.
std::expected<Json, DomainError> insert_library_scene_with(const Json& snapshot, const Json& target,
                                                           const Json& bindings, const DocumentRules& rules,
                                                           const IdSource& ids, GatingPath path);

}  // namespace corvalen::domain::scene_library_detail
