#pragma once
// Handouts of a live session: short documents (title, Markdown body,
// attached assets) the GM shows to chosen participants. The session keeps
// them in `handouts` by id; who may read one is its `audience`
// (resource_visibility.h). Publishing sets that audience; everything else
// here gives new handouts a GM-only audience or folds older sharing state
// into it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Handouts are read by everyone they are published to, so what one command
// can put in front of them is bounded. Handouts copied from the world
// document are bounded by the document rules instead.
inline constexpr std::size_t kMaxHandoutTitleChars = 200;
inline constexpr std::size_t kMaxHandoutBodyBytes = 65536;
inline constexpr std::size_t kMaxHandoutAssets = 256;

// "handout.create", "handout.update" and "handout.publish", by a GM only;
// each answers {"handout_id": id}. A refusal changes nothing.
std::expected<Json, DomainError> apply_handout_command(Json& state, const Json& actor, std::string_view type,
                                                       const Json& payload, std::int64_t now);

// Mirrors a document handout that a draft edit created or changed (its new
// value) or removed (null) into the session's `handouts`: an edited handout
// keeps its effective audience and owner, a new one is GM-only and owned by
// the session's owner.
void apply_document_handout_change(Json& state, std::string_view handout_id, const Json& handout);

// Once per session state kept in the older form of sharing: every handout
// gets its effective audience and loses its access entry, and the state is
// marked (`handout_sharing_version` 1). Does nothing on a marked state.
void migrate_handout_sharing(Json& state);

// Removes `resource_acl["handout:{id}"]`.
void remove_handout_access_entry(Json& state, std::string_view handout_id);

}  // namespace corvalen::domain
