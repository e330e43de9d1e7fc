#pragma once
// A session with a small world for running gimmicks: a root, a door, a lamp
// and a crate, Lua scripts, and GM / player actors.

#include <initializer_list>
#include <string>

#include "automation_fixture.h"

namespace corvalen::domain::testing {

inline Json gimmick_session() {
    Json state = automation_session();
    state["document"] = json(R"({
        "root_object_id": "root",
        "scene_presets": {"hall": {"id": "hall"}, "cellar": {"id": "cellar"}},
        "objects": {
            "root": {"id": "root", "kind": "group", "parent_id": null, "components": {}},
            "door": {"id": "door", "kind": "mesh", "parent_id": "root", "components": {"visibility": {"render_enabled": true}},
                     "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
            "lamp": {"id": "lamp", "kind": "mesh", "parent_id": "door", "components": {}},
            "crate": {"id": "crate", "kind": "mesh", "parent_id": "lamp", "components": {}}
        },
        "automations": {},
        "lua_scripts": {}
    })");
    state["participants"]["p_gm"]["capabilities"] = json(R"(["session_editor", "moderator", "source_editor"])");
    return state;
}

// Adds a gimmick on `trigger` that may use every action type it lists and
// touch every object of the world.
inline void add_gimmick(Json& state, std::string_view id, std::string_view trigger, Json extra,
                        std::initializer_list<const char*> allowed) {
    Json automation = Json::object();
    automation["id"] = id;
    automation["title"] = "ギミック" + std::string(id);
    automation["trigger"] = Json::object({{"type", std::string(trigger)}});
    Json actions = Json::array();
    for (const char* type : allowed) actions.push_back(type);
    automation["capabilities"] = Json::object(
        {{"actions", std::move(actions)}, {"objects", Json::array({"root", "door", "lamp", "crate"})}});
    for (const auto& [key, value] : extra.items()) automation[key] = value;
    state["document"]["automations"][std::string(id)] = std::move(automation);
}

inline void add_script(Json& state, std::string_view id, std::string_view source,
                       std::initializer_list<const char*> allowed) {
    Json actions = Json::array();
    for (const char* type : allowed) actions.push_back(type);
    state["document"]["lua_scripts"][std::string(id)] =
        Json::object({{"id", std::string(id)}, {"source", std::string(source)}, {"allowed_actions", std::move(actions)}});
}

}  // namespace corvalen::domain::testing
