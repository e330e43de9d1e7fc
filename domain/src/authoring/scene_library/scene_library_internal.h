#pragma once
// Helpers shared by saving and inserting a scene.

#include <string>
#include <string_view>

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

}  // namespace corvalen::domain::scene_library_detail
