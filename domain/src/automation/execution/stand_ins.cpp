/*
 * Decides what a viewer gets of a session and of its playback entries, and whether a viewer may
 * act on an entry or a manual gimmick. Copies are built from allow lists: a new object receives
 * the named keys, so a field added to a record stays out until it is listed. Objects and
 * characters pass through resource_visible_to instead and are then copied whole. The functions
 * read the state without changing it, and missing or wrongly typed data leads to an omitted key or
 * a refusal, not an error.
 */
#include "stand_ins.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/audience.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/resource_visibility.h"

namespace corvalen::domain {
namespace {

// The array size is part of the type, so it has to change along with the list.
constexpr std::array<std::string_view, 6> kPublicParticipantFields = {"connected", "display_name", "id",
                                                                      "ready",     "role",         "scene_id"};

Json public_participants(const Json& state) {
    Json shown = Json::object();
    const Json& participants = member_or_null(state, "participants");
    if (!participants.is_object()) return shown;
    for (const auto& [key, record] : participants.items()) {
        // Removed and banned participants get no entry at all, not even an empty one.
        if (is_true(member_or_null(record, "removed")) || is_true(member_or_null(record, "banned"))) continue;
        Json cut = Json::object();
        for (std::string_view field : kPublicParticipantFields) {
            if (const Json* value = find_member(record, field)) cut[std::string(field)] = *value;
        }
        shown[key] = std::move(cut);
    }
    return shown;
}

// Adds the object under `id` if the viewer may see it. The test runs on the resolved object, not
// on the layer record that supplied the key, so an id present in both layers gets the same answer
// from either.
void add_visible_object(const Json& state, const Json& viewer, const std::string& id, Json& shown) {
    if (shown.contains(id)) return;
    auto resolved = resolve_object(state, id);
    if (!resolved) return;
    // What resource_visible_to reads of an object, without copying it whole.
    Json probe = Json::object();
    probe["id"] = member_or_null(*resolved, "id");
    probe["owner"] = member_or_null(*resolved, "owner");
    // The audience sits under components.visibility in an object but is handed over at the top
    // level of the probe. Without this lift the check would not find it there.
    probe["audience"] =
        member_or_null(member_or_null(member_or_null(*resolved, "components"), "visibility"), "audience");
    if (!resource_visible_to(state, "object", probe, viewer)) return;
    shown[id] = std::move(*resolved);
}

Json visible_objects(const Json& state, const Json& viewer) {
    Json shown = Json::object();
    // The layers supply only keys here; add_visible_object resolves the content itself. An id
    // found in both is added once, and a layer that is not an object is skipped.
    for (const Json* layer : {&member_or_null(member_or_null(state, "document"), "objects"),
                              &member_or_null(state, "runtime_spawned")}) {
        if (!layer->is_object()) continue;
        for (const auto& [key, record] : layer->items()) add_visible_object(state, viewer, key, shown);
    }
    return shown;
}

Json visible_characters(const Json& state, const Json& viewer) {
    Json shown = Json::object();
    const Json& characters = member_or_null(state, "characters");
    if (!characters.is_object()) return shown;
    for (const auto& [key, record] : characters.items()) {
        if (resource_visible_to(state, "character", record, viewer)) shown[key] = record;
    }
    return shown;
}

}  // namespace

std::expected<Json, DomainError> project_session_for_scripts(const Json& state, const Json& viewer) {
    Json projection = Json::object();
    projection["participants"] = public_participants(state);
    // The viewer sees itself.
    if (auto id = as_text(member_or_null(viewer, "id"))) projection["participants"][std::string(*id)] = viewer;
    projection["objects"] = visible_objects(state, viewer);
    projection["characters"] = visible_characters(state, viewer);
    return projection;
}

}  // namespace corvalen::domain

namespace corvalen::domain {
namespace {

constexpr std::array<std::string_view, 42> kDisplayKeys = {
    "kind",          "preset",          "clip",           "speed",         "amplitude",     "loop",
    "persistent",    "one_shot",        "playing",        "started_at",    "started_at_ms", "loop_disabled_at",
    "elapsed_ms",    "offset_ms",       "remaining_ms",   "due_at",        "duration_ms",   "duration",
    "asset_id",      "image_asset_id",  "audio_asset_id", "volume",        "fade_ms",       "fade_started_at",
    "fade_from_volume", "text",         "body",           "subtitle",      "title",         "name",
    "count",         "seed",            "range",          "color",         "opacity",       "fade_in_ms",
    "fade_out_ms",   "stopping",        "stop_elapsed_ms", "scale",        "position",      "easing"};

// Serves the entry itself as well as its "parameters" and "content". Keys the source lacks stay
// absent instead of becoming null, and a listed key's value is copied whole, nested data included.
Json display_cut(const Json& source) {
    Json cut = Json::object();
    for (std::string_view key : kDisplayKeys) {
        if (const Json* value = find_member(source, key)) cut[std::string(key)] = *value;
    }
    return cut;
}

// Accepts "#" and exactly six hex digits: "#1a2B3c" passes, while "#fff" fails on its length of 4.
// The length test also guards the read of text[0].
bool is_hex_colour(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') return false;
    // Taking unsigned char matters: isxdigit is undefined for negative char values, which
    // non-ASCII bytes can produce.
    return std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The key needs "u_" and at least one more character, 64 at most, from letters, digits and
// underscores. "u_glow" with 0.5 passes; "u_" alone does not, nor does a boolean, an array or a
// string other than a hex colour.
bool shader_uniform(const std::string& key, const Json& value) {
    if (!key.starts_with("u_") || key.size() < 3 || key.size() > 64) return false;
    if (!std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; })) {
        return false;
    }
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_number()) return true;
    return value.is_string() && is_hex_colour(value.get_ref<const std::string&>());
}

}  // namespace

Json project_playback_entry(const Json& entry) {
    if (!entry.is_object()) return Json::object();
    Json view = display_cut(entry);
    // These keys are not among kDisplayKeys, so they are added separately, and only at the top
    // level: an "id" inside "parameters" or "content" is dropped.
    for (std::string_view key : {"id", "event_id", "target_object_id", "scene_id", "scope"}) {
        if (const Json* value = find_member(entry, key)) view[std::string(key)] = *value;
    }
    // Each of these keeps four parts at most. A value that is not an object is left out entirely.
    for (std::string_view key : {"from", "to", "transform"}) {
        const Json* value = find_member(entry, key);
        if (value == nullptr || !value->is_object()) continue;
        Json cut = Json::object();
        for (std::string_view part : {"position", "rotation", "scale", "opacity"}) {
            if (const Json* member = find_member(*value, part)) cut[std::string(part)] = *member;
        }
        view[std::string(key)] = std::move(cut);
    }
    for (std::string_view key : {"parameters", "content"}) {
        const Json* value = find_member(entry, key);
        if (value == nullptr || !value->is_object()) continue;
        Json cut = display_cut(*value);
        // Only "parameters" may carry names outside the display list. From {"speed": 2, "u_glow":
        // 0.5, "note": "x"} the first two survive; in "content" just "speed" would.
        if (key == "parameters") {
            for (const auto& [name, member] : value->items()) {
                if (shader_uniform(name, member)) cut[name] = member;
            }
        }
        view[std::string(key)] = std::move(cut);
    }
    return view;
}

bool source_message_visible(const Json& state, const Json& entry, const Json& viewer) {
    const auto source = as_text(member_or_null(entry, "source_message_id"));
    if (!source) return true;
    const Json& messages = member_or_null(state, "messages");
    if (!messages.is_array()) return false;
    return std::any_of(messages.begin(), messages.end(), [&](const Json& message) {
        // A message without a text id cannot match, because `source` holds a value by this point.
        if (as_text(member_or_null(message, "id")) != source) return false;
        const Json& audience = member_or_null(message, "audience");
        return audience.is_null() || audience_can_see(audience, viewer, member_or_null(message, "owner"));
    });
}

// A recipient who has since changed scene no longer counts: with {"p1": "s1"}, viewer p1 passes
// while in "s1" and fails in "s2" or in no scene.
bool is_current_recipient(const Json& entry, const Json& state, const Json& viewer) {
    const auto id = as_text(member_or_null(viewer, "id"));
    const Json* recipients = find_member(entry, "recipients");
    if (!id || recipients == nullptr || !recipients->is_object()) return false;
    const Json* scene = find_member(*recipients, *id);
    if (scene == nullptr) return false;
    const auto current = participant_scene_id(state, viewer);
    if (scene->is_string()) return current == as_text(*scene);
    // A value that is not a string matches only a viewer without a scene.
    return !current.has_value();
}

bool can_run_manual_automation(const Json& state, const Json& automation, const Json& viewer) {
    if (as_text(member_or_null(viewer, "role")) != "gm") return false;
    if (as_text(member_or_null(member_or_null(automation, "trigger"), "type")) != "manual.triggered") return false;
    if (!resource_visible_to(state, "automation", automation, viewer)) return false;
    const auto scene = as_text(member_or_null(automation, "scene_id"));
    if (!scene) return false;
    // A scene id whose preset is gone yields a non-object here, so the gimmick cannot be run.
    const Json& preset = member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), *scene);
    return preset.is_object() && resource_visible_to(state, "scene", preset, viewer);
}

}  // namespace corvalen::domain
