#pragma once
// The per-entry rules of the session projection: which chat messages a
// viewer sees and in which form, how a playback entry is cut down to its
// display members, the settings view, the viewer's operation counter, the
// automation log entries and spawn points a viewer sees, and the asset ids a
// finished projection refers to.
//
// The viewer is always the viewer's participant record (its `id`,
// `identity_id` and `role` are read). Nothing here changes the session
// state; an operation that changes a value changes only the one it is
// handed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "corvalen/domain/error.h"
#include "corvalen/domain/redaction.h"
#include "corvalen/protocol/json.h"
#include "corvalen/validation/handout_markdown.h"

namespace corvalen::domain {

// A projection carries the newest this many chat messages; older ones are
// paged in through `messages_cursor`, so no view holds the whole history.
inline constexpr std::size_t kMessagePageSize = 100;

// The members of a playback entry (audio, animation, effect, presentation)
// that a viewer receives, in this order.
inline constexpr std::array<std::string_view, 42> kPlaybackDisplayKeys = {
    "kind",         "preset",          "clip",          "speed",          "amplitude",      "loop",
    "persistent",   "one_shot",        "playing",       "started_at",     "started_at_ms",  "loop_disabled_at",
    "elapsed_ms",   "offset_ms",       "remaining_ms",  "due_at",         "duration_ms",    "duration",
    "asset_id",     "image_asset_id",  "audio_asset_id", "volume",        "fade_ms",        "fade_started_at",
    "fade_from_volume", "text",        "body",          "subtitle",       "title",          "name",
    "count",        "seed",            "range",         "color",          "opacity",        "fade_in_ms",
    "fade_out_ms",  "stopping",        "stop_elapsed_ms", "scale",        "position",       "easing"};
// The members kept of a transform-like member (`from`, `to`, `transform`).
inline constexpr std::array<std::string_view, 4> kTransformDisplayKeys = {"position", "rotation", "scale",
                                                                          "opacity"};
// The members of a playback entry that say what it is and where it plays.
inline constexpr std::array<std::string_view, 5> kPlaybackIdentityKeys = {"id", "event_id", "target_object_id",
                                                                          "scene_id", "scope"};
// A custom shader parameter's key is "u_" and more, 3 to 64 bytes in all:
// effect packages declare their uniforms under such names.
inline constexpr std::size_t kMinShaderParameterKeyBytes = 3;
inline constexpr std::size_t kMaxShaderParameterKeyBytes = 64;

// ---- Chat messages ----

// Whether the viewer sees the message in its list: in full
// (message_visible_to), or as the placeholder of a sealed post whose
// existence it may know (sealed_post_visible).
bool message_listed_to(const Json& state, const Json& viewer, const Json& message);

// The message as the viewer receives it, or none when it is not listed: a
// sealed post of someone else as a placeholder (`placeholder` true and only
// its identifying members), every record redacted, stale `used_values`
// dropped and a character speaker masked.
std::optional<Json> project_message(const Json& state, const Json& viewer, const ParticipantNameIndex& index,
                                    const Json& message);

// Every message of the state's `messages` the viewer sees, in state order.
std::vector<Json> project_chat_messages(const Json& state, const Json& viewer);

// Removes `used_values` from a text message (`kind` "text") that is deleted
// or has a non-null `edited_at`.
void strip_stale_used_values(Json& message);

// Whether the viewer may see the message in full. Its channel ("main" when
// `channel_id` is no text) must exist and be visible as "channel"; a sealed
// post only to its poster, and only while sealed_post_visible holds; under
// `audience_policy` "channel" a `secret` message only to GMs, a status line
// only by the character privacy rule, then a non-null access entry
// "message:{id}" must admit the viewer; any other message is judged as a
// "message" resource (its access entry and its own `audience`).
bool message_visible_to(const Json& state, const Json& message, const Json& viewer);

// Whether the viewer may know that the sealed post exists: its channel
// exists and is visible, and a non-null access entry "message:{id}" admits
// the viewer with the message's `owner`.
bool sealed_post_visible(const Json& state, const Json& message, const Json& viewer);

struct MessagePage {
    Json messages;  // an array
    Json cursor;    // the `id` of the first kept message when older ones were cut, else null
};
// Keeps the newest kMessagePageSize messages.
MessagePage page_messages(std::vector<Json> messages);

// True when the entry's `source_message_id` is no text; otherwise whether
// some message with that id is visible to the viewer in full.
bool source_message_visible(const Json& state, const Json& entry, const Json& viewer);

// ---- Playback entries ----

// A new object with the members of `source` named by `keys` whose values are
// not objects (null, booleans, numbers, texts and whole arrays).
Json copy_display_keys(const Json& source, std::span<const std::string_view> keys);

// The entry cut down to its display members, identity members (not as
// objects), `from`/`to`/`transform` cut to their transform members,
// `parameters`/`content` cut to their display members, and the custom
// shader parameters of `parameters`. `audience`, `recipients`, `owner`,
// `source_message_id` and everything else never pass.
Json project_playback_entry(const Json& entry);

// ---- Asset references ----

// Adds to `ids` every asset id the value refers to: texts under "asset",
// "asset_id", "asset_ref" and keys ending in "_asset_id" (an empty text is
// skipped), the image destinations of a "body" text and the texts of an
// "asset_ids" array (an empty one included).
void collect_asset_refs(const Json& value, validation::AssetIdSet& ids);

// collect_asset_refs for one member of an object: what the object's walk
// takes from the member `key` of value `member`.
void collect_member_asset_refs(std::string_view key, const Json& member, validation::AssetIdSet& ids);

// ---- Session members ----

// {"dice_system", "show_nameplates", "voice_mode"} with the defaults
// "DiceBot", true and "off".
Json project_settings(const Json& state);

// The viewer's stored operation revision, or the number of its operation
// records. "invalid_command" "idが必要です" without a text `id`.
std::expected<std::uint64_t, DomainError> viewer_operation_revision(const Json& state, const Json& viewer);

// The entry's `audience` admits the viewer (with the entry's `owner`) and
// its source message, if any, is visible to the viewer.
bool automation_log_visible(const Json& state, const Json& viewer, const Json& entry);

// {"id", "name"} of a spawn object the viewer may see (the name, when blank,
// is the id); none when the object cannot be resolved or is hidden.
std::optional<Json> spawn_point_entry(const Json& state, const Json& viewer, std::string_view id);

}  // namespace corvalen::domain
