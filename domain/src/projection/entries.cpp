/*
 * Shapes what one viewer gets to see of chat messages, playback entries, session settings and
 * spawn points, and gathers the asset ids a piece of JSON refers to. A message passes a listing
 * test first, is then copied whole or cut to a placeholder, and is redacted on the copy, so the
 * state itself is never altered. Playback entries are built the other way round, from lists of
 * permitted keys. The asset collectors call each other to walk nested values, with the member's
 * key deciding how its value is read.
 */
#include "corvalen/domain/projection_entries.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "corvalen/domain/audience.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/domain/voice.h"
#include "corvalen/protocol/unit_enums.h"
#include "participants/unicode_text.h"
#include "corvalen/domain/projection_entries.h"

#include "session/packed_history.h"

namespace corvalen::domain {
namespace {


// What a sealed post of someone else shows: who posted where and when.
constexpr std::array<std::string_view, 11> kPlaceholderKeys = {
    "id",         "kind",         "owner",     "participant_id", "speaker_name", "character_id",
    "character_privacy", "channel_id", "created_at", "visibility", "deleted"};

constexpr std::string_view kDefaultDiceSystem = "DiceBot";

bool is_sealed(const Json& message) { return member_or_null(message, "visibility") == "sealed"; }

Json placeholder_of(const Json& message) {
    Json placeholder = Json::object();
    placeholder["placeholder"] = true;
    // Keys are copied by permission, so a member that is new to messages stays out of placeholders
    // until it is named in the list.
    for (std::string_view key : kPlaceholderKeys) {
        if (const Json* value = find_member(message, key)) placeholder[std::string(key)] = *value;
    }
    return placeholder;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hex_colour(const Json& value) {
    const auto text = as_text(value);
    // Seven bytes is "#" and six digits: "#1a2b3c" passes and "#fff" does not. The size test must
    // come before the first byte is read, since the text may be empty.
    return text && text->size() == 7 && (*text)[0] == '#' && std::all_of(text->begin() + 1, text->end(), is_hex_digit);
}

bool is_shader_parameter_key(std::string_view key) {
    if (key.size() < kMinShaderParameterKeyBytes || key.size() > kMaxShaderParameterKeyBytes) return false;
    if (!key.starts_with("u_")) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A number a shader can take (a non-finite one has no JSON form), or a
// "#rrggbb" colour.
bool is_custom_shader_parameter(std::string_view key, const Json& value) {
    // Integers are finite by nature, so the floating-point test is made for floats alone.
    const bool finite_number = value.is_number() && (!value.is_number_float() || std::isfinite(value.get<double>()));
    return is_shader_parameter_key(key) && (finite_number || is_hex_colour(value));
}

bool is_asset_key(std::string_view key) {
    return key == "asset" || key == "asset_id" || key == "asset_ref" || key.ends_with("_asset_id");
}

}  // namespace

// ---- Chat messages ----

bool message_listed_to(const Json& state, const Json& viewer, const Json& message) {
    // `message_visible_to` admits a sealed message for its owner alone. The second test lets other
    // viewers who can see the channel know that the post exists; `project_message` then shows them
    // a placeholder.
    if (message_visible_to(state, message, viewer)) return true;
    return is_sealed(message) && sealed_post_visible(state, message, viewer);
}

std::optional<Json> project_message(const Json& state, const Json& viewer, const ParticipantNameIndex& index,
                                    const Json& message) {
    if (!message_listed_to(state, viewer, message)) return std::nullopt;
    // Compares the message's owner with the viewer's identity, not with the participant id.
    const bool foreign_sealed =
        is_sealed(message) && !json_equal(member_or_null(message, "owner"), member_or_null(viewer, "identity_id"));
    Json copy = foreign_sealed ? placeholder_of(message) : message;
    // These steps work on the copy. The speaker mask gets the original message as well, because a
    // placeholder no longer has all its members.
    redact_record(copy, index);
    strip_stale_used_values(copy);
    mask_chat_speaker(state, message, copy, viewer);
    return copy;
}

std::vector<Json> project_chat_messages(const Json& state, const Json& viewer) {
    std::vector<Json> projected;
    // The lines where they lie, the sealed ones read back: none is copied
    // before it is projected.
    session_detail::MessagesFromNewest log(state);
    // The pointers are used after the walk has ended, so `log` has to stay alive until the loop
    // below is done.
    std::vector<const Json*> lines;
    log.walk([&](const Json& line) {
        lines.push_back(&line);
        return true;
    });
    // Built once for the whole log rather than once a message.
    const ParticipantNameIndex index = participant_name_index(state);
    // The walk delivers the newest line first, so going through it backwards gives oldest first,
    // the order `page_messages` expects.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const Json& message = **line;
        if (auto copy = project_message(state, viewer, index, message)) projected.push_back(std::move(*copy));
    }
    return projected;
}

void strip_stale_used_values(Json& message) {
    if (!message.is_object() || member_or_null(message, "kind") != "text") return;
    // An "edited_at" of null counts as never edited. Once a text message is edited or deleted, the
    // values it was sent with no longer match what it shows.
    if (is_true(member_or_null(message, "deleted")) || !member_or_null(message, "edited_at").is_null()) {
        message.erase("used_values");
    }
}

MessagePage page_messages(std::vector<Json> messages) {
    MessagePage page{Json::array(), Json()};
    std::size_t first = 0;
    if (messages.size() > kMessagePageSize) {
        // Keeps the newest page at the end of the list. With three messages more than a page
        // holds, `first` is 3 and the cursor is the id of `messages[3]`, the oldest message shown
        // and not the newest one left out. When all fit, the cursor stays null.
        first = messages.size() - kMessagePageSize;
        page.cursor = member_or_null(messages[first], "id");
    }
    // The messages are moved out here, so the cursor has to be read before this loop.
    for (std::size_t i = first; i < messages.size(); ++i) page.messages.push_back(std::move(messages[i]));
    return page;
}

bool source_message_visible(const Json& state, const Json& entry, const Json& viewer) {
    const auto source = as_text(member_or_null(entry, "source_message_id"));
    // An entry that names no source message has nothing to hide behind and passes.
    if (!source) return true;
    // Newest first: a source is most often a recent line.
    session_detail::MessagesFromNewest log(state);
    bool visible = false;
    log.walk([&](const Json& message) {
        const auto id = as_text(member_or_null(message, "id"));
        // The walk ends at a match the viewer can see. A source that is no longer in the log, or
        // that the viewer cannot see, leaves this false and hides the entry.
        visible = id && *id == *source && message_visible_to(state, message, viewer);
        return !visible;
    });
    return visible;
}

// ---- Playback entries ----

Json copy_display_keys(const Json& source, std::span<const std::string_view> keys) {
    Json out = Json::object();
    if (!source.is_object()) return out;
    for (std::string_view key : keys) {
        const Json* value = find_member(source, key);
        // Objects are dropped even under a permitted key, since their inner members have not been
        // checked; arrays and scalars are copied as they are.
        if (value != nullptr && !value->is_object()) out[std::string(key)] = *value;
    }
    return out;
}

Json project_playback_entry(const Json& entry) {
    Json out = copy_display_keys(entry, kPlaybackDisplayKeys);
    if (!entry.is_object()) return out;
    for (std::string_view key : kPlaybackIdentityKeys) {
        const Json* value = find_member(entry, key);
        if (value != nullptr && !value->is_object()) out[std::string(key)] = *value;
    }
    for (std::string_view key : {"from", "to", "transform"}) {
        const Json* value = find_member(entry, key);
        if (value == nullptr) continue;
        // These three may also hold a plain value, which is copied whole; an object is cut to its
        // transform keys.
        out[std::string(key)] = value->is_object() ? copy_display_keys(*value, kTransformDisplayKeys) : *value;
    }
    for (std::string_view key : {"parameters", "content"}) {
        const Json* value = find_member(entry, key);
        if (value != nullptr && value->is_object()) out[std::string(key)] = copy_display_keys(*value, kPlaybackDisplayKeys);
    }
    if (const Json* parameters = find_member(entry, "parameters"); parameters != nullptr && parameters->is_object()) {
        // The loop above has already written "parameters" whenever the entry has it as an object,
        // so this adds to the filtered copy. Custom shader parameters have names no fixed list can
        // know, so they are let in by their form: a "u_" key with the number 0.5 or a colour
        // passes, one with the text "hello" does not.
        Json& shown = out["parameters"];
        for (const auto& [key, value] : parameters->items()) {
            if (is_custom_shader_parameter(key, value)) shown[key] = value;
        }
    }
    return out;
}

// ---- Asset references ----

void collect_asset_refs(const Json& value, validation::AssetIdSet& ids) {
    // Array elements have no key of their own, so a bare string in an array is not taken for an
    // asset id here; lists of ids are handled under "asset_ids".
    if (value.is_array()) {
        for (const Json& element : value) collect_asset_refs(element, ids);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) collect_member_asset_refs(key, member, ids);
}

void collect_member_asset_refs(std::string_view key, const Json& member, validation::AssetIdSet& ids) {
    // An asset key whose value is not a string falls through to the walk at the end, so {"asset":
    // {"asset_id": "a1"}} still yields "a1".
    if (is_asset_key(key) && member.is_string()) {
        if (const auto& text = member.get_ref<const std::string&>(); !text.empty()) ids.insert(text);
        return;
    }
    if (key == "body") {
        if (member.is_string()) {
            // A body is Markdown, so its assets are found in the image links rather than by key.
            ids.merge(validation::collect_markdown_image_urls(member.get_ref<const std::string&>()));
        }
        return;
    }
    if (key == "asset_ids") {
        if (!member.is_array()) return;
        for (const Json& element : member) {
            if (element.is_string()) ids.insert(element.get<std::string>());
        }
        return;
    }
    collect_asset_refs(member, ids);
}

// ---- Session members ----

Json project_settings(const Json& state) {
    const Json& settings = member_or_null(state, "settings");
    Json view = Json::object();
    const auto dice_system = as_text(member_or_null(settings, "dice_system"));
    // An empty name counts as no choice and gives the default.
    view["dice_system"] = dice_system && !dice_system->empty() ? std::string(*dice_system) : std::string(kDefaultDiceSystem);
    view["voice_mode"] = protocol::write_voice_mode(read_voice_mode(state));
    const Json& nameplates = member_or_null(settings, "show_nameplates");
    view["show_nameplates"] = nameplates.is_boolean() ? nameplates.get<bool>() : true;
    return view;
}

std::expected<std::uint64_t, DomainError> viewer_operation_revision(const Json& state, const Json& viewer) {
    const auto id = required_string_field(viewer, "id");
    if (!id) return std::unexpected(id.error());
    // A stored counter wins; counting the operation records is the fallback for a state without
    // one.
    if (const auto stored = as_unsigned(member_or_null(member_or_null(state, "participant_operation_revisions"), *id))) {
        return *stored;
    }
    const Json& operations = member_or_null(state, "operations");
    if (!operations.is_object()) return 0;
    // Operation keys are "{participant id}:{operation id}"; the map is kept
    // in key order, so this participant's keys form one run.
    const std::string prefix = std::string(*id) + ":";
    const auto& records = operations.get_ref<const Json::object_t&>();
    std::uint64_t count = 0;
    // With the keys "p10:a", "p1:a" and "p1:b", which sort in that order because "0" comes before
    // ":", the search for "p1:" lands on "p1:a" and the count is 2. The colon in the prefix is
    // what keeps "p10" out.
    for (auto it = records.lower_bound(prefix); it != records.end() && it->first.starts_with(prefix); ++it) ++count;
    return count;
}

bool automation_log_visible(const Json& state, const Json& viewer, const Json& entry) {
    // The audience is tested first, so the message log is searched only for entries the viewer may
    // otherwise see.
    return audience_can_see(member_or_null(entry, "audience"), viewer, member_or_null(entry, "owner")) &&
           source_message_visible(state, entry, viewer);
}

std::optional<Json> spawn_point_entry(const Json& state, const Json& viewer, std::string_view id) {
    auto resolved = resolve_object(state, id);
    if (!resolved) return std::nullopt;
    (*resolved)["audience"] = member_or_null(member_or_null(member_or_null(*resolved, "components"), "visibility"), "audience");
    if (!resource_visible_to(state, "object", *resolved, viewer)) return std::nullopt;
    Json entry = Json::object();
    entry["id"] = std::string(id);
    const auto name = as_text(member_or_null(*resolved, "name"));
    // Trimming serves the test only: a name of nothing but white space gives the id, and any other
    // name is shown with its spaces.
    entry["name"] = name && !detail::trim_white_space(*name).empty() ? std::string(*name) : std::string(id);
    return entry;
}

}  // namespace corvalen::domain
