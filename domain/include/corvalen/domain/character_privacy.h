#pragma once
// What a character of a live session keeps from other viewers: its name,
// single status and parameter values, and, while stowed and not listed, its
// presence. These rules also own the one stored form of a character record
// (the normal form) and fold every older form of its privacy into it.
//
// Every function is pure over JSON values, reads no clock and never fails.
// A function that changes something changes only the value it is handed.
// Throughout, a member that is null reads as absent.
//
// The viewer is always the viewer's participant record; its `role` ("gm",
// "pl", "spectator") and `identity_id` are read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Stands for a name or value the viewer may not see.
inline constexpr std::string_view kHiddenCharacterValue = "?";
// The speaker of a status-change log line as projected.
inline constexpr std::string_view kStatusLineSpeaker = "システム";

// ---- The `character_privacy` record of a chat message ----

// {"owner": copy of the character's `owner` (null when none),
//  "private_fields": ["name"] or []}.
Json character_privacy_record(const Json& character, bool name_private);
// character_privacy_record with the name private when the character's
// `private_fields` holds "name".
Json character_privacy_of(const Json& character);

// ---- One viewer ----

struct CharacterPrivacyAccess {
    // The record's `private_fields` array holds "name".
    bool name_private = false;
    // The viewer's role is "gm", or the record's `owner` is not null and
    // equals the viewer's `identity_id`.
    bool owner_or_gm = false;
    // The viewer's role is "spectator".
    bool spectator = false;
};

// Evaluates a character record or a `character_privacy` record (both carry
// `owner` and `private_fields`); any other value gives name_private false.
CharacterPrivacyAccess character_privacy_access(const Json& record, const Json& viewer);

// Whether the viewer sees the character at all: false for a non-object,
// true for an empty object; a stowed character that is not listed only for
// its owner and GMs; every other character for everybody. The state is not
// consulted; it is taken so callers need not know that.
bool character_listed_for(const Json& state, const Json& character, const Json& viewer);

// ---- Status and parameter entries ----

// The entry's `id` when a non-empty text, else its `name` when a text (an
// empty one too), else none. The view points into `entry`.
std::optional<std::string_view> character_field_key(const Json& entry);

// For a private entry (`private` true) and a viewer who is neither owner nor
// GM: {"id": id or name (non-empty texts) or null, "name": "?", "value": "?",
// "private": true}, dropping every other member. Otherwise a copy.
Json mask_character_field(const Json& entry, const CharacterPrivacyAccess& access);

struct FoundStatus {
    std::size_t position = 0;
    // Points into the character handed to find_status_by_id.
    const Json* entry = nullptr;
};
// The one entry of `statuses` that is an object with this `id`; none when no
// entry or more than one has it.
std::optional<FoundStatus> find_status_by_id(const Json& character, std::string_view status_id);

// True when the status is not found, its `private` is not the boolean
// false, or the character is stowed without being listed.
bool status_is_private(const Json& character, std::string_view status_id);

// Whether a change of this status may be logged publicly: the character is
// listed, the status is named by `sort_status_id` or by `hud_status_ids`
// (a character without `hud_status_ids` restricts nothing), and its
// `private` is the boolean false. Gives the status's position in
// `statuses` when it may, none otherwise.
std::optional<std::size_t> status_publicly_visible(const Json& character, std::string_view status_id);

// ---- The normal form ----

// Brings a character record into its stored normal form, in place:
// `private_fields` (only "name" elements), `listed` and `secret_profile`
// present; every status and parameter entry with a unique non-empty `id`
// ("field_{member}_{position}", "_" appended while taken) and a `private`
// flag, without `audience`; `hud_status_ids` naming statuses by their new
// ids; no null `sort_status_id`; and none of `audience`, `gm_note`,
// `personal_note`, `private_note`, `notes`, `secret`, `color`,
// `controllers`, `editable_fields`, `initiative`. A new `secret_profile`
// joins the `gm_note` and `extra_note` with "\n\n". A null character
// becomes an object; any other non-object is left as it is. Running it on
// its own output changes nothing.
void normalise_character_record(Json& character, std::optional<std::string_view> extra_note = std::nullopt);

// Whether the record already is in the normal form above (the owner is not
// examined).
bool character_in_normal_form(const Json& character);

// A new record in normal form: the owner given by participant id turned
// into that participant's identity, the access entry "character:{id}" of
// `resource_acl` folded into the name privacy, and the owner's personal
// note (`personal_notes[id][identity]`) folded into `secret_profile`.
// Neither argument changes.
Json normalise_character_privacy(const Json& state, const Json& character);

// The form a projection shows: the stored character itself when it is in
// normal form and its owner is already an identity, else a normalised copy.
class CharacterForProjection {
public:
    const Json& get() const { return stored_ != nullptr ? *stored_ : normalised_; }
    // True when no copy was made.
    bool is_stored() const { return stored_ != nullptr; }

private:
    friend CharacterForProjection character_for_projection(const Json& state, const Json& character);
    const Json* stored_ = nullptr;
    Json normalised_;
};
// `character` must outlive the result when it is returned as stored.
CharacterForProjection character_for_projection(const Json& state, const Json& character);

// True when the character is not in normal form, or `resource_acl` holds a
// non-null entry "character:{id}" for it.
bool needs_character_acl_migration(const Json& state, std::string_view id, const Json& character);

// Rewrites every character of `characters` that needs it into normal form
// (all computed from the unchanged state first, then stored in key order)
// and removes its "character:{id}" entry from `resource_acl`. Characters
// that need nothing are not touched.
void migrate_character_acl(Json& state);

// ---- Chat messages spoken as a character ----

// Rewrites the message's `character_privacy` from the character just before
// the character is deleted. A name once private in the message stays
// private; a status line keeps its `status_id` and its private flag.
void refresh_message_privacy(Json& message, const Json& character);

// Whether a status-change log line may be shown to the viewer; every other
// message passes. A line without `character_id` is shown to nobody; one
// whose character is gone is judged by its record alone.
bool status_message_visible_to(const Json& state, const Json& message, const Json& viewer);

// Masks the speaker of the projected copy `target` of the stored `message`
// for the viewer: `speaker_name` and `speaker.name` become "?" when the
// name is hidden from the viewer; a status-change line gets the text
// "[ {speaker} ] {text}", the speaker "システム" and, when the status is
// private, the audience {"scope": "owner", "include_gm": true}. Removes the
// target's `character_privacy`. Does nothing for a message without a text
// `character_id`. `target` should be an object.
void mask_chat_speaker(const Json& state, const Json& message, Json& target, const Json& viewer);

}  // namespace corvalen::domain
