#pragma once
// Sessions with trigger areas for the area tests: an open session in no
// scene owned by "local-author", box areas and participants placed by
// position, and an automation on "area.entered" / "area.exited" that records
// the participant it ran for.

#include <string>
#include <string_view>

#include "json_fixture.h"
#include "session/lent_members.h"

namespace corvalen::domain::testing {

inline constexpr std::int64_t kAreaNow = 1'700'000'000'000;

inline Json area_session() {
    return json(R"({
        "id": "sess", "world_id": "w", "world_version_id": "v", "status": "open",
        "owner": "local-author", "state_epoch": 1, "state_revision": 0,
        "document": {"objects": {}, "automations": {}, "lua_scripts": {}},
        "participants": {}, "leases": {}, "runtime_objects": {}, "runtime_spawned": {},
        "timers": {}
    })");
}

inline Json transform_at(double x, double y, double z) {
    return Json{{"position", {x, y, z}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}};
}

// A trigger box of the given full size centred at (x, y, z).
inline void add_box_area(Json& state, std::string_view id, double x, double y, double z, Json size = {2, 2, 2}) {
    Json object{{"id", id}, {"kind", "trigger"}, {"transform", transform_at(x, y, z)}};
    object["components"]["collision"] = Json{{"shape", "box"}, {"size", std::move(size)}, {"is_trigger", true}};
    state["document"]["objects"][std::string(id)] = std::move(object);
}

// A dynamic ball of radius 0.25 at (x, y, z), owned by the author.
inline void add_ball(Json& state, std::string_view id, double x, double y, double z) {
    Json object{{"id", id}, {"kind", "mesh"}, {"owner", "local-author"}, {"transform", transform_at(x, y, z)}};
    object["components"]["collision"] = Json{{"shape", "sphere"}, {"radius", 0.25}};
    object["components"]["physics"] = Json{{"body_type", "dynamic"}};
    state["document"]["objects"][std::string(id)] = std::move(object);
}

inline void move_object(Json& state, std::string_view id, double x, double y, double z) {
    session_detail::writable_runtime_object(state, id)["transform"] = transform_at(x, y, z);
}

inline void add_participant(Json& state, std::string_view id, std::string_view identity, double x, double y,
                            double z) {
    state["participants"][std::string(id)] = Json{{"id", id},
                                                  {"identity_id", identity},
                                                  {"role", "player"},
                                                  {"connected", true},
                                                  {"ready", true},
                                                  {"presence_generation", "gen_1"},
                                                  {"body_position", {x, y, z}},
                                                  {"body_rotation", {0, 0, 0, 1}}};
}

// An automation on `trigger` for area `object_id` that sets the session
// variable `key` to the participant's id.
inline void add_area_automation(Json& state, std::string_view id, std::string_view trigger,
                                std::string_view object_id) {
    state["document"]["automations"][std::string(id)] = Json{
        {"id", id},
        {"title", "範囲"},
        {"trigger", {{"type", trigger}, {"object_id", object_id}}},
        {"actions", Json::array({Json{{"type", "state.set"}, {"scope", "session"}, {"key", id}, {"value", true}}})},
        {"capabilities", {{"actions", {"state.set"}}, {"objects", Json::array()}}}};
}

}  // namespace corvalen::domain::testing
