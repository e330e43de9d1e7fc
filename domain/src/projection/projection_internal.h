#pragma once
// The steps of the session projection, shared by its source files. Each
// step reads the state and the viewer context and writes into the
// projection under construction.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvalen/domain/item_recovery.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/session_projection.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain::projection_detail {

// The viewer, resolved once per projection.
struct ProjectionViewer {
    std::string identity_id;
    const Json* participant = nullptr;
    std::string participant_id;
    std::optional<std::string> scene_id;
    std::string voice_channel;
    bool is_gm = false;
    bool is_source_editor = false;
};

// What one projection works out once and reads many times.
class ProjectionContext {
public:
    ProjectionContext(const Json& state, ProjectionViewer viewer);

    const Json& state() const { return state_; }
    const ProjectionViewer& viewer() const { return viewer_; }
    const Json& record() const { return *viewer_.participant; }
    std::optional<std::string_view> scene() const;
    const ItemObjectIds& item_objects() const { return free_.item_objects(); }

    // is_free_scene_object for the viewer's scene, each object judged once.
    bool free_in_viewer_scene(std::string_view object_id) { return free_.contains(object_id); }

    // spawn_point_candidates of the state, worked out on first use: every
    // scene's spawn points are picked from them.
    const std::vector<std::string>& spawn_candidates();
    // Set when the view's objects were decided on a state the object cache's
    // basis holds for (taken from it, or the basis taken from this state).
    bool objects_from_basis = false;
    // With the objects taken from the cache, how many of them refer to each
    // asset: the view's assets without a walk over every object.
    const std::map<std::string, std::size_t, std::less<>>* shown_asset_uses = nullptr;

    // source_message_visible through an index of the messages by id, built
    // on first use.
    bool source_message_visible(const Json& entry);

    // The game master's log entries the view shows, in its order: they stay
    // in the state, and the view's "automation_logs" holds an empty array.
    std::vector<const Json*>& shown_log() { return shown_log_; }

    // The cache the objects are taken from, when the caller gave one; the
    // objects then end in shown_objects() instead of the view.
    ProjectedObjectCache* object_cache() const { return object_cache_; }
    void use_object_cache(ProjectedObjectCache* cache) { object_cache_ = cache; }
    std::shared_ptr<const ProjectedObjectList>& shown_objects() { return shown_objects_; }
    const std::shared_ptr<const ProjectedObjectList>& shown_objects() const { return shown_objects_; }
    // With the objects taken from the cache, their revisions that are not 0:
    // the projection's "entity_revisions" then holds no object's entry.
    std::optional<ObjectRevisionList>& object_revisions() { return object_revisions_; }
    // The projected object of that id, wherever this projection keeps it;
    // null when the view does not show it.
    const Json* shown_object(const Json& projection, std::string_view id) const;

private:
    const Json& state_;
    ProjectionViewer viewer_;
    FreeSceneObjects free_;
    std::optional<std::unordered_map<std::string_view, std::vector<const Json*>>> messages_by_id_;
    // The sealed runs read back so far, newest first, for sources that are
    // not live; each run's lines stay where they are for the view's life.
    std::vector<Json> sealed_messages_;
    std::size_t sealed_runs_read_ = 0;
    std::optional<std::vector<std::string>> spawn_candidates_;
    std::vector<const Json*> shown_log_;
    ProjectedObjectCache* object_cache_ = nullptr;
    std::shared_ptr<const ProjectedObjectList> shown_objects_;
    std::optional<ObjectRevisionList> object_revisions_;
};

// Parts of project_session, in the order it runs them.
void project_gm_automation(ProjectionContext& context, Json& projection);
void project_timers(ProjectionContext& context, Json& projection);
void project_cutins(ProjectionContext& context, Json& projection);
void project_objects_and_handouts(ProjectionContext& context, Json& projection);
void project_scenes_and_playback(ProjectionContext& context, Json& projection);
void project_leases_playback_and_assets(ProjectionContext& context, Json& projection);

// The member set to a counter: the value when it is a non-negative integer,
// else 0.
std::uint64_t counter_of(const Json& value);

}  // namespace corvalen::domain::projection_detail
