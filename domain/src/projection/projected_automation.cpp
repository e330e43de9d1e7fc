// The GM's automation view, leases, retained playback and the asset list of
// a projection.

#include <string>
#include <utility>

#include "corvalen/domain/audience.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/manual_controls.h"
#include "corvalen/domain/projection_entries.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/domain/retained_playback.h"
#include "corvalen/domain/scene_order.h"
#include "corvalen/validation/handout_markdown.h"
#include "projection/projection_internal.h"

namespace corvalen::domain::projection_detail {
namespace {

// A GM sees the newest this many automation log entries.
constexpr std::size_t kAutomationLogLimit = 100;

// The initial scene has a revision of its own under this key in "entity_revisions", apart from
// those of the scenes.
constexpr std::string_view kInitialSceneRevision = "document:initial_scene_id";

// The steps themselves are withheld and only their number is shown. The other members are always
// written, as null where the timeline lacks them.
Json projected_timeline(const std::string& key, const Json& timeline) {
    Json out = Json::object();
    out["id"] = key;
    for (std::string_view member :
         {"name", "next_index", "elapsed_ms", "started_at", "due_at", "remaining_ms", "scene_id"}) {
        out[std::string(member)] = member_or_null(timeline, member);
    }
    const Json& steps = member_or_null(timeline, "steps");
    out["step_count"] = steps.is_array() ? steps.size() : std::size_t{0};
    return out;
}

void project_timelines(const ProjectionContext& context, Json& projection) {
    Json shown = Json::object();
    if (const Json& timelines = member_or_null(context.state(), "timelines"); timelines.is_object()) {
        for (const auto& [key, timeline] : timelines.items()) {
            // A finished timeline drops out of the view altogether.
            if (is_true(member_or_null(timeline, "completed"))) continue;
            if (!resource_visible_to(context.state(), "timeline", timeline, context.record())) continue;
            shown[key] = projected_timeline(key, timeline);
        }
    }
    projection["timelines"] = std::move(shown);
}

void project_automation_logs(ProjectionContext& context, Json& projection) {
    // The entries are gathered as pointers into the state, not copies, so the state must stay
    // unchanged for as long as the context's log is in use.
    std::vector<const Json*>& shown = context.shown_log();
    if (const Json& logs = member_or_null(context.state(), "automation_logs"); logs.is_array()) {
        // The log is read from its newest end, and the limit counts entries shown, not entries
        // looked at: hidden ones do not use up any of the hundred places.
        for (auto it = logs.rbegin(); it != logs.rend() && shown.size() < kAutomationLogLimit; ++it) {
            const Json& entry = *it;
            if (!audience_can_see(member_or_null(entry, "audience"), context.record(), member_or_null(entry, "owner"))) {
                continue;
            }
            if (context.source_message_visible(entry)) shown.push_back(&entry);
        }
    }
    // The projection gets an empty array here; the chosen entries stay in the context, where
    // `collect_view_asset_refs` reads them.
    projection["automation_logs"] = Json::array();
}

void project_initial_scene(const ProjectionContext& context, Json& projection) {
    const Json& document = member_or_null(context.state(), "document");
    // Stays null when there is no first scene or the viewer may not see it, and is written either
    // way, as is the revision below.
    Json initial;
    if (const auto first = first_scene_id(document)) {
        const Json& preset = member_or_null(member_or_null(document, "scene_presets"), *first);
        if (resource_visible_to(context.state(), "scene", preset, context.record())) initial = *first;
    }
    projection["initial_scene_id"] = std::move(initial);
    projection["entity_revisions"][std::string(kInitialSceneRevision)] =
        counter_of(member_or_null(member_or_null(context.state(), "entity_revisions"), kInitialSceneRevision));
}

// The key a lease is shown under: its own for the viewer's leases, else
// "{holder}:{generation}", so the ids of other holders' leases stay private.
std::string lease_key(const ProjectionContext& context, const std::string& key, const Json& lease) {
    const Json& holder = member_or_null(lease, "holder");
    if (json_equal(holder, Json(context.viewer().participant_id))) return key;
    const std::string holder_text = holder.is_string() ? holder.get<std::string>() : std::string("other");
    // A lease that "p2" holds in generation 7 is shown to others as "p2:7", and one whose holder
    // is not text as "other:7".
    return holder_text + ":" + std::to_string(counter_of(member_or_null(lease, "generation")));
}

// Cuts each lease down to what the viewer can see of it. It asks the projection which objects are
// shown, so those must be settled before this runs.
void project_leases(const ProjectionContext& context, Json& projection) {
    const Json& leases = member_or_null(context.state(), "leases");
    if (!leases.is_object()) return;
    Json shown = Json::object();
    for (const auto& [key, lease] : leases.items()) {
        Json object_ids = Json::array();
        if (const Json& ids = member_or_null(lease, "object_ids"); ids.is_array()) {
            for (const Json& id : ids) {
                // An object the viewer is not shown is left out of the lease, so that its id does
                // not give it away.
                if (id.is_string() && context.shown_object(projection, id.get_ref<const std::string&>()) != nullptr) {
                    object_ids.push_back(id);
                }
            }
        }
        Json resource_ids = Json::array();
        // Resource ids go to source editors alone, and of these only the ones for Lua scripts;
        // other viewers get an empty list.
        if (const Json& ids = member_or_null(lease, "resource_ids"); context.viewer().is_source_editor && ids.is_array()) {
            for (const Json& resource : ids) {
                if (resource.is_object() && member_or_null(resource, "collection") == "lua_scripts") {
                    resource_ids.push_back(resource);
                }
            }
        }
        // A lease with nothing left to show is dropped, rather than telling the viewer that
        // somebody holds something hidden.
        if (object_ids.empty() && resource_ids.empty()) continue;
        Json copy = lease;
        if (!copy.is_object()) continue;
        copy["object_ids"] = std::move(object_ids);
        copy["resource_ids"] = std::move(resource_ids);
        // The token belongs to the holder, so every other viewer gets the lease without it.
        if (!json_equal(member_or_null(lease, "holder"), Json(context.viewer().participant_id))) copy.erase("token");
        shown[lease_key(context, key, lease)] = std::move(copy);
    }
    projection["leases"] = std::move(shown);
}

// "/api/assets/{asset}/content?session_id={session}", both ids
// percent-encoded: a session id is outside input as much as an asset id,
// and "&", "#", "?" or a space in it would change the query.
std::string asset_url(std::string_view asset_id, std::string_view session_id) {
    // Encoding keeps an id in its place: a session id "a&b" becomes "a%26b" and does not start a
    // second query parameter.
    return "/api/assets/" + validation::percent_encode(asset_id) +
           "/content?session_id=" + validation::percent_encode(session_id);
}

// The assets the view refers to, its log entries among them. A gimmick's
// diagnostic record holds its timings and counters and never an asset, and
// the view may show a hundred of them: they are passed over.
void collect_view_asset_refs(ProjectionContext& context, const Json& projection, validation::AssetIdSet& ids) {
    if (projection.is_object()) {
        for (const auto& [key, member] : projection.items()) {
            // Counters only, one for every object of a large world.
            if (key == "entity_revisions") continue;
            // The key goes along with the value, because it decides whether a string is an asset
            // id, Markdown or nothing of interest.
            collect_member_asset_refs(key, member, ids);
        }
    }
    // The use table, when the context has one, already names the assets of the shown objects by
    // its keys; otherwise the ids are gathered object by object.
    if (context.shown_asset_uses != nullptr) {
        for (const auto& [id, uses] : *context.shown_asset_uses) ids.insert(id);
    } else if (const auto& objects = context.shown_objects()) {
        for (const auto& object : *objects) ids.insert(object->asset_ids.begin(), object->asset_ids.end());
    }
    for (const Json* entry : context.shown_log()) {
        if (as_text(member_or_null(*entry, "event")) == std::optional<std::string_view>("automation.diagnostic")) continue;
        collect_asset_refs(*entry, ids);
    }
}

void project_assets(ProjectionContext& context, Json& projection) {
    // A set, so an asset referred to from many places is listed once.
    validation::AssetIdSet ids;
    collect_view_asset_refs(context, projection, ids);
    const std::string_view session_id = as_text(member_or_null(context.state(), "id")).value_or("");
    const Json& motion_sources = member_or_null(context.state(), "avatar_motion_sources");
    Json assets = Json::object();
    for (const std::string& id : ids) {
        Json entry = Json::object();
        entry["id"] = id;
        entry["url"] = asset_url(id, session_id);
        // An asset registered as a motion source is marked for rendering only; other assets have
        // neither member.
        if (member_or_null(motion_sources, id).is_object()) {
            entry["kind"] = "avatar_motion";
            entry["permission"] = "render_only";
        }
        assets[id] = std::move(entry);
    }
    projection["assets"] = std::move(assets);
}

}  // namespace

// For a GM this has to run before `project_leases_playback_and_assets`: it fills the context's
// log, and assets that only log entries refer to would otherwise be missing from the list.
void project_gm_automation(ProjectionContext& context, Json& projection) {
    if (context.viewer().is_gm) {
        project_timelines(context, projection);
        project_automation_logs(context, projection);
        projection["manual_controls"] = manual_controls_view(context.state(), context.record());
        projection["scene_order_revision"] = counter_of(member_or_null(context.state(), "authoring_revision"));
        projection["scene_spawn_points"] = Json::object();
    }
    // Tested apart from the GM role: the initial scene depends on being a source editor alone.
    if (context.viewer().is_source_editor) project_initial_scene(context, projection);
}

void project_leases_playback_and_assets(ProjectionContext& context, Json& projection) {
    project_leases(context, projection);
    // Hands the playback view the same test of what is shown that the leases use, so both agree on
    // which objects the viewer knows of.
    const auto shows = [&](std::string_view id) { return context.shown_object(projection, id) != nullptr; };
    retained_playback_view(context.state(), context.record(), projection, shows);
    // Comes last because it searches the projection as built so far; anything added later would
    // have no entry in "assets".
    project_assets(context, projection);
}

}  // namespace corvalen::domain::projection_detail
