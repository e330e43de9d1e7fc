/*
 * Builds the view of a session that one participant may see, and turns it into one Json or streams
 * it to a writer. project_for resolves the viewer, fills the plain members, then passes one
 * ProjectionContext through the timer, object and playback steps. The objects, their revisions and
 * the log entries travel beside the Json in ProjectedView; materialize_view merges them in, while
 * write_projected_view writes them straight from their lists. Both rely on the object list being
 * sorted by id, and the log holds pointers, so the entries must outlive the view.
 */
#include "corvalen/domain/session_projection.h"

#include <algorithm>
#include <utility>

#include "corvalen/domain/avatar_motions.h"
#include "corvalen/domain/blocking.h"
#include "corvalen/domain/effective_avatar.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/item_view.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/motion_targets.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/participant_view.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/projected_characters.h"
#include "corvalen/domain/projection_entries.h"
#include "corvalen/domain/spawn_points.h"
#include "corvalen/domain/voice.h"
#include "projection/projection_internal.h"

#include "session/packed_history.h"

namespace corvalen::domain {
namespace projection_detail {

std::uint64_t counter_of(const Json& value) { return as_unsigned(value).value_or(0); }

// `free_` is built from scene(), which reads `viewer_`, so `viewer_` has to be declared before
// `free_` in the class. The state is kept by reference and must outlive the context.
ProjectionContext::ProjectionContext(const Json& state, ProjectionViewer viewer)
    : state_(state), viewer_(std::move(viewer)), free_(state, scene()) {}

// The returned text points into `viewer_`, so it is valid only as long as the context's viewer is
// unchanged.
std::optional<std::string_view> ProjectionContext::scene() const {
    if (viewer_.scene_id) return std::string_view(*viewer_.scene_id);
    return std::nullopt;
}

// Once the context has its own object list, that list alone decides, and an id missing from it
// counts as not shown even if the projection's "objects" has it. Before that the projection is
// asked. The pointer is borrowed from whichever of the two answered.
const Json* ProjectionContext::shown_object(const Json& projection, std::string_view id) const {
    if (shown_objects_) {
        const ProjectedObject* found = find_projected_object(*shown_objects_, id);
        return found != nullptr ? &found->value : nullptr;
    }
    return find_member(member_or_null(projection, "objects"), id);
}

// An entry that names no source message is visible. For the others, the first call indexes the
// live messages by id, and later calls reuse that index and extend it from the sealed runs only
// when an id is missing.
bool ProjectionContext::source_message_visible(const Json& entry) {
    const auto source = as_text(member_or_null(entry, "source_message_id"));
    if (!source) return true;
    if (!messages_by_id_) {
        messages_by_id_.emplace();
        if (const Json& messages = member_or_null(state_, "messages"); messages.is_array()) {
            for (const Json& message : messages) {
                // Each id maps to a list, since nothing here rules out two messages with the same
                // id; the check at the end passes if one of them is visible.
                if (const auto id = as_text(member_or_null(message, "id"))) (*messages_by_id_)[*id].push_back(&message);
            }
        }
    }
    auto found = messages_by_id_->find(*source);
    // A source older than the live log is looked for in the sealed lines,
    // a run at a time from the newest (a gimmick log's sources are mostly
    // recent), each run read back once for the view.
    const Json& runs = member_or_null(state_, session_detail::kSealedMessages);
    while (found == messages_by_id_->end() && runs.is_array() && sealed_runs_read_ < runs.size()) {
        // The counter outlives the call, so no run is unpacked twice. With three runs the first
        // step reads index 2, the next 1, then 0, and a later search goes on where this one
        // stopped.
        const std::size_t run = runs.size() - 1 - sealed_runs_read_++;
        auto lines = session_detail::unpack_history(runs[run]);
        if (!lines) break;
        // The lines are stored before they are indexed because the index keeps pointers to them;
        // they have to live as long as the index does.
        sealed_messages_.push_back(std::move(*lines));
        for (const Json& message : sealed_messages_.back()) {
            if (const auto id = as_text(member_or_null(message, "id"))) (*messages_by_id_)[*id].push_back(&message);
        }
        found = messages_by_id_->find(*source);
    }
    // A source found in neither the live nor the sealed messages hides the entry, unlike a source
    // that was never named.
    if (found == messages_by_id_->end()) return false;
    for (const Json* message : found->second) {
        if (message_visible_to(state_, *message, record())) return true;
    }
    return false;
}

}  // namespace projection_detail

namespace {

using projection_detail::counter_of;
using projection_detail::ProjectionContext;
using projection_detail::ProjectionViewer;

// The participant's group voice channel, or "proximity".
std::string voice_channel_of(const Json& state, std::string_view participant_id) {
    // Someone who is not an active participant gets "proximity" even if a group still lists them.
    if (find_active_participant(state, participant_id)) {
        if (const auto group = participant_voice_group(state, participant_id)) return std::string(*group);
    }
    return "proximity";
}

// A state whose `owner` is no text has no owner, so a viewer with an empty identity does not match
// it by accident.
bool owner_is(const Json& state, std::string_view identity_id) {
    const auto owner = as_text(member_or_null(state, "owner"));
    return owner && *owner == identity_id;
}

Json lease_policy() {
    Json policy = Json::object();
    policy["duration_ms"] = nullptr;
    policy["object_lifetime"] = "hold";
    policy["renew_ms"] = nullptr;
    policy["resource_duration_ms"] = kProjectedResourceLeaseMs;
    policy["resource_renew_ms"] = kProjectedResourceRenewMs;
    return policy;
}

void copy_member(Json& out, const Json& from, std::string_view key) {
    out[std::string(key)] = member_or_null(from, key);
}

// Seeds the view with every container the later steps fill, so a member is present as an empty
// object or array even when the viewer may see nothing of it. Members missing from the state are
// copied as null.
Json header(const Json& state, const ProjectionViewer& viewer) {
    Json projection = Json::object();
    for (std::string_view key :
         {"id", "name", "world_id", "world_version_id", "status", "state_epoch", "authoring_revision"}) {
        copy_member(projection, state, key);
    }
    projection["participant_id"] = member_or_null(*viewer.participant, "id");
    projection["role"] = member_or_null(*viewer.participant, "role");
    projection["is_owner"] = owner_is(state, viewer.identity_id);
    projection["root_object_id"] = member_or_null(member_or_null(state, "document"), "root_object_id");
    for (std::string_view key : {"objects", "channels", "handouts", "scene_presets", "audio", "assets", "leases",
                                 "entity_revisions", "animations", "effects", "presentations"}) {
        projection[std::string(key)] = Json::object();
    }
    projection["messages"] = Json::array();
    // This is the scene the viewer is in, not the state's own `active_scene_id`; the two can
    // differ when only some participants were moved.
    projection["active_scene_id"] = viewer.scene_id ? Json(*viewer.scene_id) : Json();
    projection["lease_policy"] = lease_policy();
    return projection;
}

// Builds one participant's entry as this viewer may see it. Basic members go to everyone, the
// voice members depend on role and channel, and the avatar and motion members need a shared scene.
// `key` is the participant's id and `record` the data behind it.
Json projected_participant(const Json& state, const ProjectionViewer& viewer, const std::string& key,
                           const Json& record) {
    Json entry = Json::object();
    entry["id"] = key;
    entry["display_name"] = sanitise_display_name(as_text(member_or_null(record, "display_name")));
    for (std::string_view member : {"role", "connected", "ready", "avatar", "body_position"}) {
        copy_member(entry, record, member);
    }
    entry["is_owner"] = json_equal(member_or_null(record, "identity_id"), member_or_null(state, "owner"));
    const auto scene = participant_scene_id(state, record);
    entry["scene_id"] = scene ? Json(std::string(*scene)) : Json();

    const bool self = key == viewer.participant_id;
    const bool same_scene = participants_share_scene(state, *viewer.participant, record);
    const std::string channel = voice_channel_of(state, key);
    entry["voice_grouped"] = channel != "proximity";
    // Group members see each other's channel, and a GM or the participant sees it regardless. Two
    // people both in "proximity" do not count as sharing a group: the other's channel is left out
    // and `voice_grouped` is false.
    const bool voice_shown = viewer.is_gm || self || (channel != "proximity" && channel == viewer.voice_channel);
    if (voice_shown) entry["voice_channel"] = channel;
    if (voice_shown || same_scene) copy_member(entry, record, "presence_generation");

    if (same_scene) {
        entry["effective_avatar"] = effective_avatar_value(state, record);
        entry["possession"] = project_effective_avatar(state, record, *viewer.participant);
        entry["moving"] = member_or_null(record, "pending_teleport").is_object();
        entry["motion_target_generation"] = participant_motion_target(record);
        if (self) {
            for (std::string_view member : {"identity_id", "body_rotation", "pending_teleport"}) {
                copy_member(entry, record, member);
            }
            entry["motion_intent_seq"] = counter_of(member_or_null(record, "motion_intent_seq"));
        }
    } else {
        // These two were copied for everyone above, so they have to be taken out again for a
        // participant in another scene.
        entry.erase("body_position");
        entry.erase("avatar");
    }
    copy_member(entry, record, "server_muted");
    entry["blocked_by_me"] = is_blocked_by(state, viewer.participant_id, key);
    // Capabilities are listed for the viewer's own entry, or on every entry when the viewer owns
    // the session.
    if (self || owner_is(state, viewer.identity_id)) entry["capabilities"] = role_capability_list(record);
    return participant_view(entry);
}

bool listed_participant(const Json& record) {
    return !is_true(member_or_null(record, "removed")) && !is_true(member_or_null(record, "banned"));
}

void project_participants(const Json& state, const ProjectionViewer& viewer, const Json* guest, Json& projection) {
    Json& shown = projection["participants"];
    if (const Json& participants = member_or_null(state, "participants"); participants.is_object()) {
        for (const auto& [key, record] : participants.items()) {
            if (listed_participant(record)) shown[key] = projected_participant(state, viewer, key, record);
        }
    }
    // The guest is written after the stored participants and under the viewer's id, so it replaces
    // a stored entry with the same id. A removed or banned guest is left out like anyone else.
    if (guest != nullptr && listed_participant(*guest)) {
        shown[viewer.participant_id] = projected_participant(state, viewer, viewer.participant_id, *guest);
    }
}

void project_voice_channels(const Json& state, const ProjectionViewer& viewer, Json& projection) {
    const Json& channels = member_or_null(state, "voice_channels");
    if (!channels.is_object()) return;
    Json& shown = projection["voice_channels"];
    // Channels of a kind other than "group" are never listed. A GM gets every group channel,
    // others just the one they are in; a viewer in "proximity" normally matches none.
    for (const auto& [key, channel] : channels.items()) {
        if (member_or_null(channel, "kind") != "group") continue;
        if (viewer.is_gm || key == viewer.voice_channel) shown[key] = channel;
    }
}

// project_session for a resolved viewer record; `guest` is the record again
// when it is not stored in the state's participants.
std::expected<ProjectedView, DomainError> project_for(const Json& state, const Json& record, const Json* guest,
                                                     ProjectedObjectCache* cache = nullptr) {
    const auto id = required_string_field(record, "id");
    if (!id) return std::unexpected(id.error());
    ProjectionViewer viewer;
    viewer.identity_id = std::string(as_text(member_or_null(record, "identity_id")).value_or(""));
    // The viewer borrows the record, so it must outlive the context that later takes this viewer
    // over.
    viewer.participant = &record;
    viewer.participant_id = std::string(*id);
    if (const auto scene = participant_scene_id(state, record)) viewer.scene_id = std::string(*scene);
    viewer.voice_channel = voice_channel_of(state, viewer.participant_id);
    const ParticipantRoleClass role = classify_participant_role(record, AskSourceEditor::Yes);
    viewer.is_gm = role.role == RoleCode::Gm;
    // The source editor flag counts only together with the GM role; on another role it is dropped.
    viewer.is_source_editor = viewer.is_gm && role.has_source_editor;

    Json projection = header(state, viewer);
    projection["capabilities"] = role_capability_list(record);
    // The draft members appear only in a preview-only state and only for its owner; for others
    // they are absent, not null.
    if (is_true(member_or_null(state, "preview_only")) && owner_is(state, viewer.identity_id)) {
        for (std::string_view key : {"preview_only", "source_draft_id", "source_draft_revision"}) {
            copy_member(projection, state, key);
        }
    }
    const auto revision = viewer_operation_revision(state, record);
    if (!revision) return std::unexpected(revision.error());
    projection["operation_revision"] = *revision;
    projection["voice_revision"] = counter_of(member_or_null(state, "voice_revision"));
    projection["settings"] = project_settings(state);
    projection["preferences"] = project_preferences(state, viewer.identity_id);
    projection["items"] = project_items(state, record);
    project_motion_playbacks(state, record, projection);
    copy_member(projection, state, "state_revision");
    // Both halves are compact JSON, so a text epoch keeps its quotes: epoch "e1" with revision 12
    // gives the cursor `"e1":12`.
    projection["resume_cursor"] = to_compact_json(member_or_null(state, "state_epoch")) + ":" +
                                  to_compact_json(member_or_null(state, "state_revision"));

    projection["participants"] = Json::object();
    projection["character_hud"] = Json::object();
    projection["characters"] = Json::object();
    project_characters(state, record, projection);
    project_participants(state, viewer, guest, projection);

    // `viewer` is moved from here on, so later steps must read context.viewer() instead. The steps
    // above that take `viewer` therefore have to stay above this line.
    ProjectionContext context(state, std::move(viewer));
    context.use_object_cache(cache);
    projection_detail::project_gm_automation(context, projection);
    projection["voice_channels"] = Json::object();
    projection["cutins"] = Json::object();
    projection["timers"] = Json::object();
    projection_detail::project_timers(context, projection);
    // Viewers who are not GMs keep the empty "cutins" object set above.
    if (context.viewer().is_gm) projection_detail::project_cutins(context, projection);
    project_voice_channels(state, context.viewer(), projection);

    projection_detail::project_objects_and_handouts(context, projection);
    projection_detail::project_scenes_and_playback(context, projection);
    projection_detail::project_leases_playback_and_assets(context, projection);
    return ProjectedView{std::move(projection), std::move(context.shown_log()), nullptr,
                         std::move(context.shown_objects()), std::move(context.object_revisions())};
}

constexpr std::string_view kLogMember = "automation_logs";

}  // namespace

std::expected<Json, DomainError> project_session(const Json& state, std::string_view identity_id) {
    auto projected = project_session_in_place(state, identity_id);
    if (!projected) return std::unexpected(std::move(projected.error()));
    return materialize_view(std::move(*projected));
}

// The guest record is passed twice: as the viewer, and as the extra participant, because it is not
// stored in the state and would otherwise be missing from its own participant list.
std::expected<Json, DomainError> project_session_for_guest(const Json& state, const Json& guest) {
    auto projected = project_for(state, guest, &guest);
    if (!projected) return std::unexpected(std::move(projected.error()));
    return materialize_view(std::move(*projected));
}

// Finds the viewer by identity and returns the lookup's error if that fails. The result still
// keeps objects and log apart; call materialize_view for a complete Json. `cache` may be null.
std::expected<ProjectedView, DomainError> project_session_in_place(const Json& state, std::string_view identity_id,
                                                                   ProjectedObjectCache* cache) {
    const auto record = find_participant(state, identity_id);
    if (!record) return std::unexpected(record.error());
    return project_for(state, **record, nullptr, cache);
}

// Serialises the value and collects its asset references before `id` and `value` are moved into
// the object. The result is const, so the kept text and assets cannot drift from the value; a
// changed object needs a new call.
std::shared_ptr<const ProjectedObject> make_projected_object(std::string id, Json value) {
    std::string text = to_compact_json(value);
    validation::AssetIdSet assets;
    collect_member_asset_refs(id, value, assets);
    return std::make_shared<const ProjectedObject>(
        ProjectedObject{std::move(id), std::move(value), std::move(text), std::move(assets)});
}

// Binary search, so the list must be in ascending id order or present objects will be missed.
// lower_bound may stop at the next larger id, which is why the id is compared again before the
// object is returned.
const ProjectedObject* find_projected_object(const ProjectedObjectList& objects, std::string_view id) {
    const auto found = std::lower_bound(objects.begin(), objects.end(), id,
                                        [](const auto& object, std::string_view key) { return object->id < key; });
    return found != objects.end() && (*found)->id == id ? found->get() : nullptr;
}

namespace {

// Calls `entry` with the "object:<id>" key and the revision of each of the
// view's objects, in id order: its counter from `object_revisions`, else 0.
template <class Entry>
void for_each_object_revision(const ProjectedView& projected, Entry&& entry) {
    // Walks two lists sorted by id side by side, and both pointers must be set. With objects a and
    // c and counters a=3 and b=5, a gets 3, b is passed over and c gets 0.
    auto counter = projected.object_revisions->begin();
    const auto end = projected.object_revisions->end();
    std::string key = resource_key("object", "");
    const std::size_t prefix = key.size();
    for (const auto& object : *projected.objects) {
        while (counter != end && counter->id < object->id) ++counter;
        // One buffer is cut back to "object:" and reused for each key, so `entry` must copy the
        // key if it needs it after the call.
        key.resize(prefix);
        key += object->id;
        entry(key, counter != end && counter->id == object->id ? counter->counter : std::uint64_t{0});
    }
}

}  // namespace

// Consumes the in-place view and returns a self-contained Json. The log is added only where the
// view has an array for it, and the objects only where "objects" is an object, so a view without
// those members does not gain them.
Json materialize_view(ProjectedView projected) {
    if (Json* logs = find_member(projected.view, kLogMember); logs != nullptr && logs->is_array()) {
        for (const Json* entry : projected.log) logs->push_back(*entry);
    }
    if (projected.objects) {
        if (Json* shown = find_member(projected.view, "objects"); shown != nullptr && shown->is_object()) {
            auto& members = shown->get_ref<Json::object_t&>();
            for (const auto& object : *projected.objects) {
                // The list is in id order, so hinting at the end makes each insert cheap. An id
                // already in the view keeps its value, since emplace_hint does not overwrite.
                members.emplace_hint(members.end(), object->id, object->value);
            }
        }
        if (projected.object_revisions) {
            Json& revisions = projected.view["entity_revisions"];
            if (!revisions.is_object()) revisions = Json::object();
            auto& members = revisions.get_ref<Json::object_t&>();
            // Insertion starts where "object:" keys sort, and the hint then moves past each new
            // entry, which suits keys arriving in ascending order.
            auto at = members.lower_bound(resource_key("object", ""));
            for_each_object_revision(projected, [&](const std::string& key, std::uint64_t counter) {
                at = std::next(members.emplace_hint(at, key, counter));
            });
        }
    }
    // `view` is a member of the parameter, not a local variable, so without std::move it would be
    // copied.
    return std::move(projected.view);
}

// Streams the revisions in the same key order as the merged Json, without building it: "effect:x",
// then "object:a", then "timer:y". `revisions` must not already hold a key of a listed object, or
// that key would be written twice. Without the object list or its counters, `revisions` is written
// as it stands.
void write_entity_revisions(JsonWriter& writer, const Json& revisions, const ProjectedView& projected) {
    if (!projected.object_revisions || !projected.objects || !revisions.is_object()) {
        writer.value(revisions);
        return;
    }
    // The objects' keys all start "object:" and sort together: the other
    // entries before them, the objects', then the rest.
    const std::string prefix = resource_key("object", "");
    const auto& members = revisions.get_ref<const Json::object_t&>();
    const auto split = members.lower_bound(prefix);
    writer.begin_object();
    for (auto it = members.begin(); it != split; ++it) writer.key(it->first).value(it->second);
    for_each_object_revision(projected, [&](const std::string& key, std::uint64_t counter) {
        writer.key(key).unsigned_integer(counter);
    });
    for (auto it = split; it != members.end(); ++it) writer.key(it->first).value(it->second);
    writer.end_object();
}

namespace {

// The objects of a view that holds them in its Json, as a list.
ProjectedObjectList listed_objects(const Json& objects) {
    ProjectedObjectList list;
    list.reserve(objects.size());
    for (const auto& [id, value] : objects.get_ref<const Json::object_t&>()) {
        // The Json object iterates in key order, which gives the list the ascending ids that
        // find_projected_object needs. The text is serialised anew for each object here.
        list.push_back(make_projected_object(id, value));
    }
    return list;
}

// One member's value as write_projected_view writes it.
void write_view_member(JsonWriter& writer, const ProjectedView& projected, const std::string& key, const Json& member,
                       const std::function<void(JsonWriter&, const ProjectedObjectList&)>& objects,
                       const std::function<void(JsonWriter&, const Json&)>& revisions,
                       const std::function<bool(JsonWriter&, std::string_view, const Json&)>& members) {
    // The entries come from the separate log, and the array in the view marks the place where they
    // go.
    if (key == kLogMember && member.is_array()) {
        writer.begin_array();
        for (const Json* entry : projected.log) writer.value(*entry);
        writer.end_array();
    } else if (key == "objects" && projected.objects && member.is_object()) {
        if (objects) {
            objects(writer, *projected.objects);
        } else {
            writer.begin_object();
            // Each object's text was kept when it was projected.
            const bool kept_text = writer.writes_compact_text();
            for (const auto& object : *projected.objects) {
                writer.key(object->id);
                if (kept_text) {
                    // The kept text is compact JSON, so it can be pasted in only when the writer's
                    // own output is compact; otherwise the value is serialised again in the
                    // writer's style.
                    writer.json_text(object->text);
                } else {
                    writer.value(object->value);
                }
            }
            writer.end_object();
        }
    } else if (key == "objects" && objects && member.is_object()) {
        objects(writer, listed_objects(member));
    } else if (key == "entity_revisions" && revisions) {
        revisions(writer, member);
    } else if (key == "entity_revisions") {
        write_entity_revisions(writer, member, projected);
    } else if (!members || !members(writer, key, member)) {
        // Reached when there is no `members` callback or it returned false. A callback that
        // returns false must have written nothing, or the member would get two values.
        writer.value(member);
    }
}

}  // namespace

// Writes the view member by member in key order, letting the callbacks replace single parts.
// `each` takes over the key as well as the value, so it must write both itself or leave both out.
// A view that is no object is written as it is, and no callback runs.
void write_projected_view(JsonWriter& writer, const ProjectedView& projected,
                          const std::function<void(JsonWriter&, const ProjectedObjectList&)>& objects,
                          const std::function<void(JsonWriter&, const Json&)>& revisions,
                          const std::function<bool(JsonWriter&, std::string_view, const Json&)>& members,
                          const std::function<void(JsonWriter&, std::string_view, const ProjectedMemberValue&)>& each) {
    if (!projected.view.is_object()) {
        writer.value(projected.view);
        return;
    }
    writer.begin_object();
    for (const auto& [key, member] : projected.view.get_ref<const Json::object_t&>()) {
        // It writes to the writer it is given, so `each` may send a value somewhere other than
        // `writer`. It captures by reference and must not be kept after `each` returns.
        const auto value = [&](JsonWriter& out) { write_view_member(out, projected, key, member, objects, revisions, members); };
        if (each) {
            each(writer, key, value);
        } else {
            writer.key(key);
            value(writer);
        }
    }
    writer.end_object();
}

}  // namespace corvalen::domain
