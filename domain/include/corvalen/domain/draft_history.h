#pragma once
// The edit history shared by all editors of a state, with undo and redo per
// editor.
//
// `history` is a list of entries, oldest first: {act_id?, actor, at,
// changes, id ("edit_" + 32 hex), undone}. A change is {after, before,
// collection, id, origin_object_ids}. `redo` maps an actor to the ids it
// can redo, the most recently undone last.
//
// An act of the author's that takes several batches (a large saved scene
// inserted, a long collection replaced) gives each of its entries the
// act's `act_id`: undo takes back every entry of the act still in force in
// one step, and redo puts them back in one step, so an act cut short (the
// window closed between its batches) is still undone whole.
//
// The history lives in the state that every command rewrites whole (a
// draft's project file, a session's state), so it keeps a bounded tail:
// each editor's newest entries that undo and redo can still reach. Kept
// whole, it would make every edit cost more than the one before.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/document_journal.h"
#include "corvalen/domain/draft_services.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// How far back undo and redo reach, per editor: the newest this many of its
// entries that are not out of reach are kept, older ones are dropped.
inline constexpr std::size_t kHistoryEntriesPerEditor = 500;
// An act id is a caller's text, of the length of an operation id.
inline constexpr std::size_t kMaxActIdBytes = 160;
// The entities an undo or redo answer names at most (`entities`); the
// answer counts them all (`entity_count`). An insert of thousands of
// objects is named by its first ones, and its answer, which the draft keeps
// in the command's record, stays small.
inline constexpr std::size_t kNamedEntities = 64;

// The change of (collection, id) between the document as it was before the
// edit whose writes `journal` kept and state.document, or none when both
// sides are equal. For "document" the place is document[id], else
// document[collection][id]. `origins` maps a scene preset to the objects
// whose edits went into it.
std::optional<Json> build_change_record(const DocumentJournal& journal, const Json& state,
                                        std::string_view collection, std::string_view id,
                                        const std::map<std::string, IdSet, std::less<>>& origins);

// Appends an entry and empties the actor's redo list; returns the entry id.
// `act_id`, when not empty, names the act the entry is one batch of. The
// history is then bounded (bound_history).
std::string record_history_entry(Json& state, std::string_view actor, Json changes,
                                 std::int64_t now, std::string_view act_id = {});

// Drops the entries undo and redo can no longer reach (an entry undone and
// no longer on its editor's redo list, which that editor's next edit
// emptied; an entry without a text actor) and, per editor, all but the
// newest kHistoryEntriesPerEditor of the others; redo lists lose the ids
// whose entry went. A state whose `history` is not a list is left alone.
void bound_history(Json& state);

enum class HistoryDirection { Undo, Redo };

// Undoes the actor's newest entry that is not undone, or redoes the last id
// of its redo list, after checking every change (leases, permission, and
// that the entity still holds the value the entry left); an entry of an act
// steps with the act's other entries (undo: all of the actor's entries of
// the act not undone, newest first; redo: those at the end of its redo
// list, oldest first). The answer says which edit it stepped:
// {history_id (the entry selected), history_ids (every entry stepped, in
// order), edit (the kind of edit: the operation tag its changes amount to,
// "edit.batch" for several kinds), entities (the first kNamedEntities
// changed, each {collection, id, name?}), entity_count, act_id?}.
// Every write of the document is kept in `journal` first; a refusal leaves
// what it wrote for the caller to put back from there.
std::expected<Json, DomainError> apply_history_command(Json& state, std::string_view actor,
                                                       HistoryDirection direction,
                                                       const Json& participant, std::int64_t now,
                                                       const EditingServices& services, DocumentJournal& journal);
// The same with a journal of its own: a refusal leaves partial changes, and
// callers work on a copy.
std::expected<Json, DomainError> apply_history_command(Json& state, std::string_view actor,
                                                       HistoryDirection direction,
                                                       const Json& participant, std::int64_t now,
                                                       const EditingServices& services);

}  // namespace corvalen::domain
