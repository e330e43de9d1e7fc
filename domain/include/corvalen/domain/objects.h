#pragma once
// The session's view of its objects.
//
// A session keeps the authored world in `document` and two run-time layers:
// `runtime_spawned` (whole records of objects spawned while it runs) and
// `runtime_objects` (per-object overrides, `deleted` among them). Every rule
// sees an object through resolve_object and the whole world through
// document_with_spawned_objects. Nothing here changes the state.

#include <array>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <map>
#include <string_view>
#include <optional>
#include <span>
#include <vector>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// 4x4 matrices in column-major order: row r, column c at index 4c + r,
// translation at 12..14; points are column vectors.
using Matrix4 = std::array<double, 16>;
using Matrix4f = std::array<float, 16>;

// Deepest chain of ancestors a world matrix is composed through.
inline constexpr unsigned kMaxObjectAncestors = 128;

// The spawned record of `id`, else the authored one, with the members of
// its `runtime_objects` entry laid over it (whole members replaced). NOT_FOUND
// "物体がありません" when neither layer holds it or the merged record is
// deleted (`deleted` the boolean true). Overrides alone never make an object.
std::expected<Json, DomainError> resolve_object(const Json& state, std::string_view id);

// The object's world matrix: parent world × translation × rotation × scale,
// each level resolved through the run-time layers and its transform checked
// by rules.validate_transform (INVALID_TRANSFORM with the rule's message).
// More than kMaxObjectAncestors ancestors, a cycle included, is
// INVALID_HIERARCHY "物体の階層が深すぎます". Callers pass depth 0.
std::expected<Matrix4, DomainError> compute_object_world_matrix(const Json& state,
                                                                std::string_view id,
                                                                unsigned depth,
                                                                const DocumentRules& rules);

// INVALID_TRANSFORM with a transform rule's message.
DomainError invalid_transform_error(std::string message);

// The local matrix of a transform value (translation × rotation × scale,
// the quaternion taken as stored) once rules.validate_transform accepts it;
// otherwise INVALID_TRANSFORM with the rule's message.
std::expected<Matrix4, DomainError> matrix_from_transform_value(const Json& transform,
                                                                const DocumentRules& rules);

// a · b.
Matrix4 multiply_matrix4(const Matrix4& a, const Matrix4& b);
Matrix4 mul_dmat4(const Matrix4& a, const Matrix4& b);
Matrix4f mul_mat4(const Matrix4f& a, const Matrix4f& b);

// `root` and the keys of every object of `document.objects` below it by
// text `parent_id`. Ends on cycles.
IdSet collect_subtree_ids(const Json& document, std::string_view root);

// The children of each object of a document by text `parent_id`, made in
// one pass, for many subtrees of the same document: it gives what
// collect_subtree_ids gives. It points into the document, which must stay
// as it is while the index is used.
class ObjectChildren {
public:
    explicit ObjectChildren(const Json& document);
    IdSet subtree(std::string_view root) const;

private:
    std::map<std::string_view, std::vector<std::string_view>, std::less<>> children_;
};

// Whether `id` is `root` or an object whose run-time parent chain (each
// link as resolve_object gives it) reaches `root`: whether `id` is in
// collect_subtree_ids(document_with_spawned_objects(state), root), found by
// walking up from `id` rather than by resolving the whole world. Ends on
// cycles.
bool object_within(const Json& state, std::string_view id, std::string_view root);

// Whether `id` is an item id or one of an item's `object_ids`.
bool is_item_object(const Json& state, std::string_view id);

// A copy of the session's document whose `objects` hold the authored and the
// spawned objects, each with its overrides, without the deleted ones.
Json document_with_spawned_objects(const Json& state);

// The members of a run-time entry that only move its object: where it
// stands and how the simulation carries it on (what a physics report or a
// carry writes, many times a second). Every other member may decide where
// the object belongs (whether it is shown or simulated, its place in the
// hierarchy and scene, what kind of object it is, whose it is), and so may
// one added later: a cache that took such a change in object by object
// would serve a stale view, so it is never listed here to be quick.
inline constexpr std::array<std::string_view, 4> kMovingRuntimeMembers = {"angular_velocity", "sleeping",
                                                                          "transform", "velocity"};

// The ids whose entries differ between two `runtime_objects` sections, in
// byte order, when every such entry is an object in both (an entry missing
// from one counts as an empty one there) and differs in members of
// kMovingRuntimeMembers alone: a change (a carried object's transform)
// that a cache of per-object results takes in by redoing those objects
// alone. None otherwise, or when either section is no object.
std::optional<std::vector<std::string>> moved_runtime_entries(const Json& before, const Json& after);

// As moved_runtime_entries, when only the entries of `ids` (in any order,
// repeats and all) may differ between the two sections.
std::optional<std::vector<std::string>> moved_runtime_entries_among(const Json& before, const Json& after,
                                                                    std::vector<std::string> ids);

// An entry that differs between two `runtime_objects` sections, and
// whether it differs in members of kMovingRuntimeMembers alone.
struct ChangedRuntimeEntry {
    std::string id;
    bool moved_alone = false;
    bool operator==(const ChangedRuntimeEntry&) const = default;
};

// The entries that differ between two sections, in byte order of their
// ids (an entry missing from one counts as an empty one there), for a cache
// that tells by itself whether a change in another member places its
// object (a component a gimmick switched): none when either section, or an
// entry that differs, is no object.
std::optional<std::vector<ChangedRuntimeEntry>> changed_runtime_entries(const Json& before, const Json& after);

// As changed_runtime_entries, when only the entries of `ids` (in any order,
// repeats and all) may differ between the two sections.
std::optional<std::vector<ChangedRuntimeEntry>> changed_runtime_entries_among(const Json& before, const Json& after,
                                                                              std::vector<std::string> ids);

// Whether an object read through its run-time entry over `beneath` (its
// record, or what else lies under the entry) is the same at each of
// `paths` with the entry `was` as with `entry` (an entry missing from a
// section counts as an empty one): a path is a member's name, a component
// as "components.<name>", or one member of a component as
// "components.<name>.<member>"; a member is the entry's when it has it,
// else beneath's, and a component the entry's when the entry has
// "components" (which replace beneath's whole), else beneath's. A cache
// whose decision reads an object at those paths alone keeps it when they
// agree.
bool runtime_entries_agree_on(const Json& beneath, const Json& was, const Json& entry,
                              std::span<const std::string_view> paths);

// Brings `kept`, a copy of a `runtime_objects` section that
// moved_runtime_entries found `moved` against `runtime`, to `runtime`: the
// entries of those ids alone are copied (or dropped), so that a cache
// keeping the section costs what moved, not every body's entry.
void take_moved_runtime_entries(Json& kept, const Json& runtime, const std::vector<std::string>& moved);

}  // namespace corvalen::domain
