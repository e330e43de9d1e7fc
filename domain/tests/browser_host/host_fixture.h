#pragma once
// A small trial-play session to open hosts on: the author "local-author"
// as a connected, ready GM in scene "s1" of a document with two scenes.

#include <gtest/gtest.h>

#include <string_view>

#include "corvalen/domain/browser_host.h"
#include "json_fixture.h"
#include "rule_doubles.h"

namespace corvalen::domain::testing {

inline constexpr std::string_view kAuthor = "local-author";

inline Json trial_state() {
    return json(R"({
      "id": "session_1", "world_id": "world_1", "world_version_id": "draft_1", "owner": "local-author",
      "status": "open", "preview_only": true, "state_epoch": 1, "state_revision": 0,
      "active_scene_id": "s1",
      "participants": {
        "p_author": {"id": "p_author", "identity_id": "local-author", "display_name": "作者", "role": "gm",
                     "capabilities": ["session_editor", "moderator", "source_editor"],
                     "connected": true, "ready": true, "presence_generation": "presence_1",
                     "connection_id": "c1", "scene_id": "s1"}
      },
      "characters": {}, "channels": {}, "handouts": {}, "items": {}, "operations": {}, "leases": {},
      "document": {
        "objects": {
          "root": {"id": "root", "kind": "group"}
        },
        "scene_presets": {"s1": {"name": "一", "order": 1}, "s2": {"name": "二", "order": 2}}
      },
      "base_document": {}, "runtime_objects": {}, "runtime_spawned": {}, "voice_channels": {},
      "messages": [], "audit": [], "timers": {}
    })");
}

// A host on `state`, with the document rules' stand-ins.
inline BrowserHost open_host(Json state = trial_state()) {
    auto host = open_browser_host(std::move(state), rule_doubles());
    if (!host) {
        ADD_FAILURE() << host.error().code << " " << host.error().message;
        return BrowserHost{std::make_shared<Json>(Json::object()), {}, {}, {}, 0, rule_doubles()};
    }
    return std::move(*host);
}

// A dynamic body `id` in scene `scene`, at height `y`.
inline Json dynamic_object(std::string_view id, std::string_view scene, double y) {
    Json object = json(R"({"kind": "mesh", "components": {"physics": {"body_type": "dynamic"}},
                           "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
    object["id"] = id;
    object["scene_id"] = scene;
    object["transform"]["position"][1] = y;
    return object;
}

}  // namespace corvalen::domain::testing
