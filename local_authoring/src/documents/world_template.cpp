/*
 * Builds the document a new world starts with: a root group holding a floor, a spawn point and a
 * light, and one scene. The order matters: objects come first, then the scene, then the scene id
 * on the objects, and last the feature declarations, which are collected from the finished
 * content.
 */
#include "corvalen/local_authoring/world_template.h"

#include "corvalen/validation/action_rules.h"

namespace corvalen::local_authoring {
namespace {

// Components stay floating-point here, so the floor has a position of doubles beside the integer
// rotation and scale of identity_transform().
Json vector3(std::array<double, 3> v) { return Json::array({v[0], v[1], v[2]}); }

// Integer components throughout: the template keeps 0 and 1 as integers.
Json identity_transform() {
    return {{"position", {0, 0, 0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}};
}

Json placed_at(int x, int y, int z) {
    Json t = identity_transform();
    t["position"] = {x, y, z};
    return t;
}

}  // namespace

// Expects `document` to be an object whose `objects`, if present, is an object too. An object
// already stored under `id` is replaced whole, and the new one hangs under "object.root", which
// the caller has to provide.
void add_template_box(Json& document, std::string_view id, std::string_view name, std::string_view kind,
                      std::array<double, 3> position, std::array<double, 3> size, std::string_view base_color) {
    Json transform = identity_transform();
    transform["position"] = vector3(position);
    document["objects"][std::string(id)] = {
        {"id", id},
        {"name", name},
        {"kind", kind},
        {"parent_id", "object.root"},
        {"order", 0},
        {"transform", std::move(transform)},
        {"components",
         {
             {"geometry", {{"primitive", "box"}, {"size", vector3(size)}}},
             {"material", {{"preset", "pbr"}, {"parameters", {{"base_color", base_color}}}}},
             {"collision", {{"enabled", true}, {"shape", "box"}}},
             {"physics", {{"body_type", "static"}}},
             {"visibility", {{"render_enabled", true}, {"audience", {{"scope", "all"}}}}},
             {"interaction", {{"grabbable", false}, {"usable", false}}},
         }},
    };
}

// The argument has no effect on the result.
Json default_world_document(std::string_view /*name*/) {
    Json doc = Json::object();
    doc["schema_version"] = "1.0.0";
    doc["root_object_id"] = "object.root";
    for (const char* member : {"objects", "scene_presets", "automations", "lua_scripts", "character_templates",
                               "handouts", "cutins", "asset_refs"}) {
        doc[member] = Json::object();
    }
    doc["feature_declarations"] = Json::array();

    Json& objects = doc["objects"];
    // The only object with a null parent; the others name it as theirs.
    objects["object.root"] = {{"id", "object.root"}, {"name", "ワールド"}, {"kind", "group"},
                              {"parent_id", nullptr}, {"order", 0},         {"transform", identity_transform()}};
    // If the box is centred on its position, a height of 0.2 at y = -0.1 puts its top at y = 0,
    // the height of the spawn point.
    add_template_box(doc, "object.floor", "床", "mesh", {0.0, -0.1, 0.0}, {20.0, 0.2, 20.0}, "#27334a");
    objects["object.spawn"] = {{"id", "object.spawn"},      {"name", "開始地点"}, {"kind", "spawn"},
                               {"parent_id", "object.root"}, {"order", 0},       {"transform", placed_at(0, 0, 2)}};
    objects["object.light"] = {
        {"id", "object.light"},
        {"name", "照明"},
        {"kind", "light"},
        {"parent_id", "object.root"},
        {"order", 0},
        {"transform", placed_at(3, 6, 2)},
        {"components", {{"light", {{"type", "directional"}, {"color", "#fff4df"}, {"intensity", 2}}}}},
    };

    doc["scene_presets"]["scene.start"] = {
        {"id", "scene.start"},          {"title", "はじまり"}, {"audience", {{"scope", "all"}}},
        {"object_overrides", Json::object()}, {"mask", {"objects"}}, {"spawn_object_id", "object.spawn"},
    };
    doc["initial_scene_id"] = "scene.start";

    // Runs after the last object is added, since one added later would get no scene id. The root
    // is left without one.
    for (auto& [id, object] : objects.items()) {
        if (id != "object.root") object["scene_id"] = "scene.start";
    }

    // Collected at the end so that the declarations reflect the objects and the scene; the empty
    // array set earlier is replaced.
    Json features = Json::array();
    for (const auto& feature : validation::collect_document_capabilities(doc)) features.push_back(feature);
    doc["feature_declarations"] = std::move(features);
    return doc;
}

}  // namespace corvalen::local_authoring
