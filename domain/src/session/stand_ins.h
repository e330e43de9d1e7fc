#pragma once
// Stand-ins, kept together, for the rules of other subsystems that the
// session dispatch calls and that are being built alongside it. Each has the
// name and signature of the rule it stands for, so that wiring the real one
// means deleting the stand-in here. Each FIXME says what replaces it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// ---- Characters and handouts ----

// FIXME: the character rules' command entry. Until it lands every
// character command is refused as unknown ("unknown_command"
// "未対応コマンド: {type}"), which changes nothing.
std::expected<Json, DomainError> apply_character_command(Json& state, const Json& actor, std::string_view type,
                                                         const Json& payload, std::int64_t now);

// FIXME: the handout rules' command entry; refused like the character
// commands until it lands.
std::expected<Json, DomainError> apply_handout_command(Json& state, const Json& actor, std::string_view type,
                                                       const Json& payload, std::int64_t now);

// FIXME: the handout rules' upgrade of older handout sharing. Stands in
// with what that rule documents: every stored handout takes the effective
// audience of visible_handouts (all computed first), loses its access entry,
// and the state is marked `handout_sharing_version` 1.
void migrate_handout_sharing(Json& state);

// FIXME: the handout rules' mirror of an edited document handout into the
// session's `handouts` (null: the document handout was removed). Stands in
// with what that rule documents: an edited handout keeps its effective
// audience and owner, a new one is GM-only and owned by the session owner;
// the access entry "handout:{id}" is dropped either way.
void apply_document_handout_change(Json& state, std::string_view handout_id, const Json& after);

// ---- Scene entry, timelines and presentations ----

// FIXME: the scene transition with its scene-entry automations. Stands in
// with a GM-only scene activation that runs no automations.
std::expected<Json, DomainError> run_scene_entry_automations(Json& state, const Json& actor, const Json& payload,
                                                             std::int64_t now);

// FIXME: the timeline driver's stop of one run. Stands in by removing the
// run from `timelines`.
std::expected<void, DomainError> stop_timeline(Json& state, std::string_view run_id);

// FIXME: the performance cues' stop of one effect or presentation. Stands
// in by removing the entry from its collection and its cues from
// `performance_cues`.
std::expected<void, DomainError> stop_performance_cues(Json& state, std::string_view collection, std::string_view id,
                                                       std::int64_t now);

// FIXME: the presentation player. Until it lands a presentation is refused
// as unknown ("unknown_command" "未対応コマンド: presentation.show").
std::expected<void, DomainError> show_presentation(Json& state, const Json& actor, const Json& payload,
                                                   const Json& cutin, std::string_view presentation_id,
                                                   std::int64_t now);

// FIXME: the presentations' scene check. Stands in with the documented
// rule: FORBIDDEN "このシーンの演出ではありません" unless the entry's
// `scene_id` (none unless a text) is the actor's scene.
std::expected<void, DomainError> check_presentation_scene(const Json& state, const Json& actor, const Json& entry);

// ---- Local trial-play host ----

// FIXME: the host's own answer whether it can evaluate the state's areas.
// Stands in with true: the trial-play host evaluates every area it holds.
bool local_area_checks_supported(const Json& state);

// ---- Chat receipts ----

// FIXME: the chat receipt module's writer, which keeps its time index of
// receipts with the records. Stands in by storing {"ack": receipt,
// "chat_digest": digest} under the key in `operations`.
void store_chat_receipt(Json& state, std::string_view operation_key, Json receipt, std::string chat_digest);

}  // namespace corvalen::domain
