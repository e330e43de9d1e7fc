#pragma once
// Draft editing: draft commands, edit batches and the object and document
// edit operations, over a JSON state that holds `document`, `leases`,
// `history`, `redo` and `entity_revisions` (a draft record, or a live
// session state). Everything here is a plain function over the state given;
// time is passed in and no clock or file is read.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/domain/document_journal.h"
#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/draft_services.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// An edit batch holds 1 to this many operations: the bound on the work and
// on the history entry one command can produce.
inline constexpr std::size_t kMaxEditBatchOperations = 128;
// Object names are cut to this many characters (not bytes).
inline constexpr std::size_t kMaxObjectNameChars = 256;

// The operation records the draft rules keep: the newest this many commands
// (by `at`). A resend of one of them is answered from its record. The
// records live in the project file that every commit rewrites, so they
// cannot be kept for ever; the local API keeps older records beside the
// project file, the keys of the newest this many in the record, and the key
// of every older command for the life of the draft in a file of its own,
// so that no command the draft applied is applied again, however old.
inline constexpr std::size_t kDraftOperationRecords = 1000;
// A command whose compact JSON text is longer than this is recorded by the
// SHA-256 of that text (`command_sha256`) instead of whole (`command`): a
// resend is matched by digest, and a 10 MB body does not stay in the file.
inline constexpr std::size_t kWholeCommandRecordBytes = 4096;

// Applies one draft command (its JSON body as received) for `actor`.
// Permission (owner or editor), operation-id replay ("operation_mismatch"
// for a reused id), preconditions, then the operation on a working copy
// that replaces `draft` only on success: a failure leaves `draft` as it
// was. The copy shares the document, the history and the records instead
// of copying them (the document is written in place, each value it
// replaces kept first). Returns the acknowledgement {draft_revision,
// operation_id, result}. The record of the command is {ack, at, command}
// or {ack, at, command_sha256}; the history and the records are then
// bounded (bound_draft_records). With `written` set, a command that
// succeeds leaves there what it wrote in the document with the values it
// replaced: where the document changed, and how to put it back.
std::expected<Json, DomainError> apply_draft_command(Json& draft, std::string_view actor,
                                                     const Json& command, std::int64_t now,
                                                     const EditingServices& services,
                                                     DocumentJournal* written = nullptr);

// Bounds what a draft record keeps of its past: the history (bound_history),
// the newest kDraftOperationRecords operation records (the oldest `at` goes
// first, a missing or malformed one counting as 0, ties in key order), and
// every record of a command longer than kWholeCommandRecordBytes in digest
// form. Run on every draft when a project is opened, so that a project
// written before the bounds is trimmed once and not on its next edit.
void bound_draft_records(Json& draft);

// Applies an "edit.batch" payload to `state` in place; {changed, history_id}.
// A failure leaves partial changes: callers work on a copy.
std::expected<Json, DomainError> apply_edit_operations(Json& state, std::string_view actor,
                                                       const Json& payload, const Json& participant,
                                                       std::int64_t now,
                                                       const EditingServices& services);

// ---- Shared rules of edits ----

enum class EditErrorKind {
    BatchSize,
    ObjectExists,
    RootMove,
    RootDelete,
    UnknownObjectEdit,
    NoHistory,
    NothingToRedo,
    NothingToUndo,
    RemovedFeature,
    UndoConflict,
};
DomainError edit_error(EditErrorKind kind);

// "objects" -> "object", "scene_presets" -> "scene", "handouts" ->
// "handout", "automations" -> "automation", "lua_scripts" -> "lua",
// "cutins" -> "cutin"; any other collection is its own kind.
std::string entity_kind_for_collection(std::string_view collection);

// Before a document resource is written: inside the batch lease's
// `resource_ids` (when the batch runs under one), and not held by another
// editor's body lease. `batch_lease` is null without a batch lease.
std::expected<void, DomainError> check_resource_edit(const Json& state, const Json& participant,
                                                     const Json& batch_lease,
                                                     std::string_view collection,
                                                     std::string_view id, std::int64_t now);

// ---- Object edits ----

enum class ObjectEditKind { Create, SetTransform, SetComponent, Rename, Reparent, SetScene, Delete, Duplicate };
std::expected<ObjectEditKind, DomainError> classify_object_edit(std::string_view type, bool exists,
                                                                bool is_root);

// Texts equal to a key of `id_map` become the mapped id, inside lists and
// objects; members named name, body, text, title, source and description are
// left untouched. `id_map` is an object of old id -> new id.
Json remap_copied_ids(const Json& value, const Json& id_map);

// Whether `participant` may apply an edit of `type` to `object_id`: items,
// existence, visibility and scene, children (delete, duplicate) and leases of
// others. With `force_release` true in `op`, conflicting leases are removed.
std::expected<void, DomainError> check_object_edit(Json& state, const Json& participant,
                                                   std::string_view object_id,
                                                   std::string_view type, const Json& op,
                                                   std::int64_t now,
                                                   const EditingServices& services);
// check_object_edit ("object.set_transform") for every document object named
// in the `object_overrides` of either value.
std::expected<void, DomainError> check_scene_preset_edit(Json& state, const Json& participant,
                                                         const Json& before, const Json& after,
                                                         std::int64_t now,
                                                         const EditingServices& services);

// ---- Document and collection edits ----

// "collection.upsert" / "collection.delete" into the entity operation of
// the collection ("handouts" -> "handout.upsert", ...).
std::expected<Json, DomainError> rewrite_collection_operation(const Json& op);

// ---- Run-time layer ----

// Carries one changed document entity (null for absent) into the state's
// runtime layer: handouts always, objects and scene preset overrides when
// the state has `runtime_objects`. Cannot fail.
void apply_object_changes(Json& state, std::string_view collection, std::string_view id,
                          const Json& before, const Json& after, const EditingServices& services);

}  // namespace corvalen::domain
