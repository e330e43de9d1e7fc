// A projection that takes its objects from a cache of earlier ones is the
// fresh projection of the state as it is now, whatever changed in between:
// each input an object's view is built from, changed on its own.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "corvalen/domain/session_projection.h"
#include "corvalen/protocol/json_writer.h"
#include "projection_fixture.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

using session_detail::writable_runtime_object;
using session_detail::writable_lent_member;

using testing::json;

// The rich session with objects that lean on each input: a child of the
// door, a coin under the game master's vault, a board showing a handout,
// the hero's body, an object only its owner sees and one with an override.
Json cached_world() {
    Json state = testing::rich_session();
    state["document"]["scene_presets"]["cellar"] = json(R"({"id": "cellar", "title": "地下", "order": 2})");
    Json& objects = state["document"]["objects"];
    objects["door"]["transform"] = json(R"({"position": [1, 0.0, 3]})");
    objects["lamp"] = json(R"({"id": "lamp", "kind": "mesh", "parent_id": "door", "name": "灯"})");
    objects["coin"] = json(R"({"id": "coin", "kind": "mesh", "parent_id": "vault", "name": "硬貨"})");
    objects["board"] = json(R"({"id": "board", "kind": "mesh", "parent_id": "root",
                                "components": {"panel": {"handout_id": "h_open"}}})");
    objects["hero_body"] = json(R"({"id": "hero_body", "kind": "mesh", "parent_id": "root",
                                    "components": {"character_entity": {"character_id": "c_hero"}}})");
    objects["mine"] = json(R"({"id": "mine", "kind": "mesh", "parent_id": "root", "owner": "id_pl",
                               "components": {"visibility": {"audience": {"scope": "owner"}}}})");
    objects["crate"] = json(R"({"id": "crate", "kind": "mesh", "parent_id": "root", "name": "箱",
                                "components": {"interaction": {"storable": true}}})");
    objects["gate"] = json(R"({"id": "gate", "kind": "spawn", "parent_id": "root", "name": "門"})");
    state["runtime_objects"] = json(R"({"crate": {"transform": {"position": [0, 1, 0]}}})");
    state["runtime_spawned"] = Json::object();
    return state;
}

std::string written(const ProjectedView& view) {
    JsonWriter writer;
    write_projected_view(writer, view);
    return writer.take();
}

// The world document written as the session rules write it: a cache of
// what was built from a document trusts that no other way writes it.
Json& document(Json& state) { return session_detail::writable_document(state); }

struct Change {
    const char* name;
    std::function<void(Json&)> apply;
};

const Change kChanges[] = {
    {"nothing", [](Json&) {}},
    {"a member of the record", [](Json& s) { document(s)["objects"]["door"]["name"] = "扉"; }},
    {"an integer becomes the same float",
     [](Json& s) { document(s)["objects"]["door"]["transform"]["position"][0] = 1.0; }},
    {"zero becomes negative zero",
     [](Json& s) { document(s)["objects"]["door"]["transform"]["position"][1] = -0.0; }},
    {"an override added", [](Json& s) { writable_runtime_object(s, "door") = json(R"({"name": "開いた扉"})"); }},
    {"an override changed", [](Json& s) { writable_runtime_object(s, "crate")["transform"]["position"][1] = 2; }},
    {"an override removed", [](Json& s) { writable_lent_member(s, "runtime_objects").erase("crate"); }},
    {"an override moves the object under another",
     [](Json& s) { writable_runtime_object(s, "crate")["parent_id"] = "door"; }},
    {"an item takes the object", [](Json& s) { s["items"]["crate"] = json(R"({"object_ids": ["crate"]})"); }},
    {"the spawn point moves", [](Json& s) { writable_runtime_object(s, "gate")["transform"] = json(R"({"position": [3, 0, 1]})"); }},
    {"the spawn point is no spawn point at run time", [](Json& s) { writable_runtime_object(s, "gate")["kind"] = "mesh"; }},
    {"an object becomes a spawn point at run time", [](Json& s) { writable_runtime_object(s, "crate")["kind"] = "spawn"; }},
    {"the carried item moves out of the world",
     [](Json& s) { writable_runtime_object(s, "crate")["item_out_of_bounds"] = true; }},
    {"an override deletes the parent", [](Json& s) { writable_runtime_object(s, "door") = json(R"({"deleted": true})"); }},
    {"the record deletes the parent", [](Json& s) { document(s)["objects"]["door"]["deleted"] = true; }},
    {"the audience narrowed",
     [](Json& s) {
         document(s)["objects"]["lamp"]["components"] = json(R"({"visibility": {"audience": {"scope": "gm"}}})");
     }},
    {"an access rule on the object",
     [](Json& s) { s["resource_acl"]["object:lamp"] = json(R"({"scope": "gm"})"); }},
    {"the owner changes", [](Json& s) { document(s)["objects"]["mine"]["owner"] = "id_pl2"; }},
    {"the parent leaves the view",
     [](Json& s) {
         document(s)["objects"]["door"]["components"]["visibility"] = json(R"({"audience": {"scope": "gm"}})");
     }},
    {"the root changes under a reattached child", [](Json& s) { document(s)["root_object_id"] = "door"; }},
    {"the viewers move to another scene",
     [](Json& s) {
         for (auto& [id, participant] : s["participants"].items()) participant["scene_id"] = "cellar";
     }},
    {"the object moves to another scene", [](Json& s) { document(s)["objects"]["door"]["scene_id"] = "cellar"; }},
    {"the character is stowed", [](Json& s) { s["characters"]["c_hero"]["stowed"] = true; }},
    {"the panel's handout is hidden",
     [](Json& s) { s["handouts"]["h_open"]["audience"] = json(R"({"scope": "gm"})"); }},
    {"the panel's handout is gone", [](Json& s) { s["handouts"].erase("h_open"); }},
    {"a scene preset overrides the object",
     [](Json& s) {
         document(s)["scene_presets"]["hall"]["object_overrides"]["door"] =
             json(R"({"transform": {"position": [0, 0, 0]}, "components": {"model": {}}})");
     }},
    {"a spawned object replaces the record",
     [](Json& s) { s["runtime_spawned"]["crate"] = json(R"({"id": "crate", "kind": "mesh", "name": "出現"})"); }},
    {"a spawned object is added",
     [](Json& s) { s["runtime_spawned"]["spark"] = json(R"({"id": "spark", "kind": "mesh", "parent_id": "lamp"})"); }},
    {"a model given to the record",
     [](Json& s) { document(s)["objects"]["lamp"]["components"]["model"] = json(R"({"asset_id": "lamp_model"})"); }},
    {"an asset named at run time", [](Json& s) { writable_runtime_object(s, "crate")["asset_id"] = "crate_skin"; }},
    {"levels of detail",
     [](Json& s) { document(s)["model_lod_sets"]["door_model"] = json(R"([{"asset_id": "door_far"}])"); }},
    {"the viewer becomes a game master", [](Json& s) { s["participants"]["p_pl"]["role"] = "gm"; }},
    {"a model's object hidden at run time", [](Json& s) { writable_runtime_object(s, "crate")["visible"] = false; }},
    {"a model's parent hidden at run time", [](Json& s) { writable_runtime_object(s, "door")["visible"] = false; }},
    {"a model's parent no longer drawn",
     [](Json& s) { document(s)["objects"]["door"]["components"]["visibility"]["render_enabled"] = false; }},
    {"a hidden parent shown again at run time", [](Json& s) { writable_runtime_object(s, "vault")["visible"] = true; }},
    {"a component switched at run time",
     [](Json& s) {
         writable_runtime_object(s, "crate")["components"] =
             json(R"({"interaction": {"storable": true}, "visibility": {"render_enabled": false}})");
     }},
    {"a parent's component switched at run time",
     [](Json& s) { writable_runtime_object(s, "door")["components"] = json(R"({"visibility": {"render_enabled": false}})"); }},
    {"an audience narrowed at run time",
     [](Json& s) {
         writable_runtime_object(s, "lamp")["components"] = json(R"({"visibility": {"audience": {"scope": "gm"}}})");
     }},
    {"a character's body given at run time",
     [](Json& s) {
         writable_runtime_object(s, "crate")["components"] = json(R"({"character_entity": {"character_id": "c_hero"}})");
     }},
    {"a switched component switched back",
     [](Json& s) {
         writable_runtime_object(s, "crate")["components"] = json(R"({"visibility": {"render_enabled": false}})");
         writable_runtime_object(s, "crate")["components"] = json(R"({"interaction": {"storable": true}})");
     }},
    {"the parents run in a circle", [](Json& s) { document(s)["objects"]["door"]["parent_id"] = "lamp"; }},
    {"a model's levels changed",
     [](Json& s) { document(s)["model_lod_sets"]["lamp_model"] = json(R"([{"asset_id": "lamp_near"}])"); }},
};

// Levels of detail for the models of the door, the lamp under it, the crate
// and the coin under the vault, hidden at run time.
void give_levels_of_detail(Json& state) {
    Json& objects = state["document"]["objects"];
    objects["lamp"]["components"]["model"] = json(R"({"asset_id": "lamp_model"})");
    objects["crate"]["components"]["model"] = json(R"({"asset_id": "lamp_model"})");
    objects["coin"]["components"]["model"] = json(R"({"asset_id": "lamp_model", "lod_levels": [{"asset_id": "x"}]})");
    state["document"]["model_lod_sets"] = json(R"({"door_model": [{"asset_id": "door_far", "switch_below_screen_height": 0.2}],
                                                  "lamp_model": [{"asset_id": "lamp_far", "switch_below_screen_height": 0.1}]})");
    writable_runtime_object(state, "vault") = json(R"({"visible": false})");
}

// With and without a panel that shows a handout: a view with one reads
// more of the state, and its list is never taken from the last one.
// With and without levels of detail for the models: each object's levels
// depend on the objects above it.
TEST(ProjectedObjectCache, TheCachedViewIsTheFreshProjectionWhateverChanged) {
  for (const bool levels : {false, true}) {
  for (const bool board : {true, false}) {
    for (const char* viewer : {"id_owner", "id_pl", "id_spec"}) {
        for (const Change& change : kChanges) {
            const std::string label = std::string(change.name) + " (" + viewer + (board ? ", with the board" : "") +
                                      (levels ? ", with levels of detail)" : ")");
            Json state = cached_world();
            if (!board) state["document"]["objects"].erase("board");
            if (levels) give_levels_of_detail(state);
            const auto cache = make_projected_object_cache();
            // The cache is shared by every viewer of the play.
            for (const char* earlier : {"id_owner", viewer}) {
                ASSERT_TRUE(project_session_in_place(state, earlier, cache.get()).has_value()) << label;
            }
            change.apply(state);
            const auto cached = project_session_in_place(state, viewer, cache.get());
            const auto fresh = project_session(state, viewer);
            ASSERT_TRUE(cached.has_value()) << label;
            ASSERT_TRUE(fresh.has_value()) << label;
            const std::string expected = to_compact_json(*fresh);
            EXPECT_EQ(written(*cached), expected) << label;
            EXPECT_EQ(to_compact_json(materialize_view(*cached)), expected) << label;
        }
    }
  }
  }
}

// A view shows the object its projection stands for, and only the objects
// whose inputs changed are built again, levels of detail or not: the crate
// moved, or hidden by a component a gimmick switched (a banner shown on a
// world of thousands of objects decided the whole view again).
TEST(ProjectedObjectCache, OnlyTheChangedObjectIsBuiltAgain) {
  for (const bool hidden : {false, true}) {
  for (const bool levels : {false, true}) {
    SCOPED_TRACE(std::string(hidden ? "hidden" : "moved") + (levels ? ", with levels of detail" : ""));
    Json state = cached_world();
    if (levels) give_levels_of_detail(state);
    const auto cache = make_projected_object_cache();
    const auto first = project_session_in_place(state, "id_owner", cache.get());
    ASSERT_TRUE(first.has_value() && first->objects != nullptr);
    writable_runtime_object(state, "crate")["transform"]["position"][1] = 5;
    if (hidden) writable_runtime_object(state, "crate")["components"] = json(R"({"visibility": {"render_enabled": false}})");
    const auto second = project_session_in_place(state, "id_owner", cache.get());
    ASSERT_TRUE(second.has_value() && second->objects != nullptr);
    ASSERT_EQ(second->objects->size(), first->objects->size());
    std::vector<std::string> rebuilt;
    for (std::size_t i = 0; i < first->objects->size(); ++i) {
        ASSERT_EQ((*first->objects)[i]->id, (*second->objects)[i]->id);
        if ((*first->objects)[i] != (*second->objects)[i]) rebuilt.push_back((*second->objects)[i]->id);
    }
    EXPECT_EQ(rebuilt, std::vector<std::string>{"crate"});
    const ProjectedObject* crate = find_projected_object(*second->objects, "crate");
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->text, to_compact_json(crate->value));
    EXPECT_EQ(crate->value["transform"]["position"], json("[0, 5, 0]"));
    const Json model = crate->value.at("components").value("model", Json());
    EXPECT_EQ(model.is_object() && model.contains("lod_levels"), levels && !hidden);
    EXPECT_EQ(find_projected_object(*second->objects, "nothing"), nullptr);
  }
  }
}

// The cache holds the objects of the last view only: an object that left
// the world leaves it too.
TEST(ProjectedObjectCache, KeepsOnlyTheLastViewsObjects) {
    Json state = cached_world();
    const auto cache = make_projected_object_cache();
    const auto first = project_session_in_place(state, "id_owner", cache.get());
    ASSERT_TRUE(first.has_value());
    const std::size_t shown = first->objects->size();
    EXPECT_EQ(projected_object_cache_size(*cache), shown);
    document(state)["objects"].erase("crate");
    ASSERT_TRUE(project_session_in_place(state, "id_owner", cache.get()).has_value());
    EXPECT_EQ(projected_object_cache_size(*cache), shown - 1);
}

}  // namespace
}  // namespace corvalen::domain
