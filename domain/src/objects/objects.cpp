/*
 * Reads objects as the session sees them, composes their world matrices, walks their hierarchy and
 * compares two versions of the run-time entries. `resolve_object` is the common ground: the
 * matrix, ancestor and merged-document functions see a record through it, with its run-time entry
 * laid over. `ObjectChildren` instead reads the parents written in the document it is given. The
 * comparisons tell a cache which ids to redo, or answer none when the sections cannot be compared
 * that way, and `take_moved_runtime_entries` then brings a kept copy up to date.
 */
#include "corvalen/domain/objects.h"

#include "corvalen/runtime_core/geometry_f32.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

DomainError object_not_found() { return domain_error("NOT_FOUND", "物体がありません"); }

bool is_moving_member(std::string_view name) {
    return std::ranges::find(kMovingRuntimeMembers, name) != kMovingRuntimeMembers.end();
}

// Whether two run-time entries (objects) differ in moving members only:
// one walk over both, in key order.
bool differs_in_moving_members_alone(const Json& was, const Json& entry) {
    // `get_ref` needs both values to be objects, which the callers check first.
    const auto& a = was.get_ref<const Json::object_t&>();
    const auto& b = entry.get_ref<const Json::object_t&>();
    auto left = a.begin();
    auto right = b.begin();
    while (left != a.end() || right != b.end()) {
        // A key on one side counts as a difference, so it has to be a moving member. With keys {a,
        // c} against {b, c}, a is judged from the left, b from the right, and then the two values
        // of c are compared.
        if (right == b.end() || (left != a.end() && left->first < right->first)) {
            if (!is_moving_member(left->first)) return false;
            ++left;
        } else if (left == a.end() || right->first < left->first) {
            if (!is_moving_member(right->first)) return false;
            ++right;
        } else {
            if (!is_moving_member(left->first) && !json_identical(left->second, right->second)) return false;
            ++left;
            ++right;
        }
    }
    // Identical entries also end up here, so callers that must tell "same" from "moved" test
    // `json_identical` beforehand.
    return true;
}

// The record's numbers, converted from any JSON number kind. The transform
// rule has already accepted the transform; a rule that let a malformed one
// through is reported with the rule's own wording rather than read past.
std::expected<void, DomainError> read_numbers(const Json& transform, std::string_view field,
                                              std::span<double> out) {
    const Json* list = find_member(transform, field);
    // The size of `out` sets the length required: three numbers for position and scale, four for
    // rotation.
    if (list == nullptr || !list->is_array() || list->size() != out.size()) {
        return std::unexpected(invalid_transform_error("不正なtransform." + std::string(field)));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Json& number = (*list)[i];
        if (!number.is_number()) {
            return std::unexpected(invalid_transform_error("不正なtransform." + std::string(field)));
        }
        out[i] = number.get<double>();
    }
    return {};
}

// The result is column-major with the translation in elements 12 to 14. For rotation (0, 0, 0, 1),
// scale (2, 2, 2) and position (5, 0, 0), the first column is (2, 0, 0, 0) and element 12 is 5.
std::expected<Matrix4, DomainError> local_matrix(const Json& transform) {
    double p[3];
    double q[4];
    double s[3];
    if (auto ok = read_numbers(transform, "position", p); !ok) return std::unexpected(ok.error());
    if (auto ok = read_numbers(transform, "rotation", q); !ok) return std::unexpected(ok.error());
    if (auto ok = read_numbers(transform, "scale", s); !ok) return std::unexpected(ok.error());
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // Translation × rotation × scale; the quaternion is taken as stored,
    // not normalised.
    return Matrix4{
        (1 - 2 * (y * y + z * z)) * s[0], 2 * (x * y + z * w) * s[0], 2 * (x * z - y * w) * s[0], 0,
        2 * (x * y - z * w) * s[1], (1 - 2 * (x * x + z * z)) * s[1], 2 * (y * z + x * w) * s[1], 0,
        2 * (x * z + y * w) * s[2], 2 * (y * z - x * w) * s[2], (1 - 2 * (x * x + y * y)) * s[2], 0,
        p[0], p[1], p[2], 1,
    };
}

// Column-major a × b: element 4 * j + r is row r of `a` times column j of `b`, so `b` acts on a
// point first. With `a` moving x by 5 and `b` scaling by 2, x = 1 becomes 7, not 12.
template <class Number>
std::array<Number, 16> multiply(const std::array<Number, 16>& a, const std::array<Number, 16>& b) {
    std::array<Number, 16> result{};
    for (int j = 0; j < 4; ++j) {
        for (int r = 0; r < 4; ++r) {
            Number sum = a[0 * 4 + r] * b[4 * j + 0];
            sum += a[1 * 4 + r] * b[4 * j + 1];
            sum += a[2 * 4 + r] * b[4 * j + 2];
            sum += a[3 * 4 + r] * b[4 * j + 3];
            result[4 * j + r] = sum;
        }
    }
    return result;
}

}  // namespace

DomainError invalid_transform_error(std::string message) {
    return domain_error("INVALID_TRANSFORM", std::move(message));
}

std::expected<Matrix4, DomainError> matrix_from_transform_value(const Json& transform,
                                                                const DocumentRules& rules) {
    // The rule runs first and its message is passed on under INVALID_TRANSFORM; the numbers are
    // read once it has accepted the value.
    if (auto valid = rules.validate_transform(transform); !valid) {
        return std::unexpected(invalid_transform_error(std::move(valid.error())));
    }
    return local_matrix(transform);
}

// Gives a copy of the record, so changing the result does not touch the state. A spawned record
// wins over an authored one with the same id. An unknown id and a deleted object give the same
// NOT_FOUND error.
std::expected<Json, DomainError> resolve_object(const Json& state, std::string_view id) {
    const Json* base = nullptr;
    if (const Json* spawned = find_member(state, "runtime_spawned")) base = find_member(*spawned, id);
    if (base == nullptr) {
        base = find_member(member_or_null(member_or_null(state, "document"), "objects"), id);
    }
    if (base == nullptr) return std::unexpected(object_not_found());
    Json merged = *base;
    const Json& overrides = member_or_null(member_or_null(state, "runtime_objects"), id);
    if (overrides.is_object()) {
        // Only object records can take overrides; any other record is not an
        // object the session rules wrote.
        if (!merged.is_object()) return std::unexpected(object_not_found());
        // The overlay is one level deep: an entry that has `components` replaces the record's
        // whole `components`, not single parts of it.
        for (const auto& [key, value] : overrides.items()) merged[key] = value;
    }
    // Tested after the overlay, so the entry's `deleted` decides over the record's when both have
    // one.
    if (is_true(member_or_null(merged, "deleted"))) return std::unexpected(object_not_found());
    return merged;
}

std::expected<Matrix4, DomainError> compute_object_world_matrix(const Json& state,
                                                                std::string_view id,
                                                                unsigned depth,
                                                                const DocumentRules& rules) {
    // Walk up the chain first, checking each level in the order a recursive
    // composition would (depth, lookup, transform), then compose from the
    // top down so that every product is parent × child.
    std::vector<Matrix4> chain;
    std::string current(id);
    for (unsigned level = depth;; ++level) {
        // This bound also ends a parent cycle, which would otherwise keep the loop going. Starting
        // from depth 0, a chain of kMaxObjectAncestors + 1 objects still passes; a larger starting
        // depth leaves room for fewer.
        if (level > kMaxObjectAncestors) {
            return std::unexpected(domain_error("INVALID_HIERARCHY", "物体の階層が深すぎます"));
        }
        auto record = resolve_object(state, current);
        if (!record) return std::unexpected(std::move(record.error()));
        auto local = matrix_from_transform_value(member_or_null(*record, "transform"), rules);
        if (!local) return std::unexpected(std::move(local.error()));
        chain.push_back(*local);
        const auto parent = as_text(member_or_null(*record, "parent_id"));
        // A parent that is missing or not text makes this object the root. A parent text naming no
        // live object is an error instead, raised by the lookup of the next round.
        if (!parent) break;
        current = std::string(*parent);
    }
    Matrix4 world = chain.back();
    // The chain runs from the object to its root. For [object, parent, root] the product starts at
    // root, then takes index 1 and index 0; a chain of one skips the loop.
    for (std::size_t i = chain.size() - 1; i-- > 0;) world = multiply_matrix4(world, chain[i]);
    return world;
}

// This and `mul_dmat4` are the same double-precision product, while the single-precision one is
// left to the runtime core.
Matrix4 multiply_matrix4(const Matrix4& a, const Matrix4& b) { return multiply(a, b); }
Matrix4 mul_dmat4(const Matrix4& a, const Matrix4& b) { return multiply(a, b); }
Matrix4f mul_mat4(const Matrix4f& a, const Matrix4f& b) { return runtime_core::mat4_mul(a, b); }

// Builds the whole child index for one query; for several roots of the same document, keep an
// `ObjectChildren` and ask it repeatedly.
IdSet collect_subtree_ids(const Json& document, std::string_view root) {
    return ObjectChildren(document).subtree(root);
}

ObjectChildren::ObjectChildren(const Json& document) {
    const Json& objects = member_or_null(document, "objects");
    if (!objects.is_object()) return;
    for (const auto& [key, record] : objects.items()) {
        if (const auto parent = as_text(member_or_null(record, "parent_id"))) children_[*parent].push_back(key);
    }
}

IdSet ObjectChildren::subtree(std::string_view root) const {
    // The set of the root and every object whose parent chain reaches it.
    // The child index walked from the root gives the same set as repeated
    // passes over the objects, in one pass; it ends on cycles because each
    // id enters the set once.
    IdSet ids{std::string(root)};
    std::vector<std::string_view> pending{root};
    while (!pending.empty()) {
        const std::string_view current = pending.back();
        pending.pop_back();
        const auto found = children_.find(current);
        if (found == children_.end()) continue;
        for (std::string_view child : found->second) {
            if (ids.emplace(child).second) pending.push_back(child);
        }
    }
    return ids;
}

// Climbs the effective parents, so a run-time re-parenting counts. An id lies within itself, and
// that is answered before any lookup, even for an unknown object. A cycle, a missing object or a
// chain that ends elsewhere gives false.
bool object_within(const Json& state, std::string_view id, std::string_view root) {
    std::set<std::string, std::less<>> passed;
    std::string current(id);
    while (current != root) {
        if (!passed.insert(current).second) return false;
        auto record = resolve_object(state, current);
        if (!record) return false;
        const auto parent = as_text(member_or_null(*record, "parent_id"));
        if (!parent) return false;
        current = std::string(*parent);
    }
    return true;
}

bool is_item_object(const Json& state, std::string_view id) {
    const Json& items = member_or_null(state, "items");
    if (!items.is_object()) return false;
    // An id counts as an item object when it is an item's own key or stands in some item's
    // `object_ids`; the key is tried first because it needs no scan of the lists.
    if (find_member(items, id) != nullptr) return true;
    for (const auto& [key, item] : items.items()) {
        const Json& object_ids = member_or_null(item, "object_ids");
        if (!object_ids.is_array()) continue;
        for (const Json& element : object_ids) {
            const auto text = as_text(element);
            if (text && *text == id) return true;
        }
    }
    return false;
}

Json document_with_spawned_objects(const Json& state) {
    Json document = member_or_null(state, "document");
    if (!document.is_object()) return document;
    const Json& spawned = member_or_null(state, "runtime_spawned");
    // Indexing creates a null member when the document has no `objects`. It becomes an object if
    // there are spawned records to hold, and is otherwise erased again below, so that no stray
    // null stays in the result.
    Json& objects = document["objects"];
    if (objects.is_null() && spawned.is_object() && !spawned.empty()) objects = Json::object();
    if (!objects.is_object()) {
        if (objects.is_null()) document.erase("objects");
        return document;
    }
    if (spawned.is_object()) {
        // Replaces an authored record of the same id, the same preference `resolve_object` has.
        for (const auto& [key, record] : spawned.items()) objects[key] = record;
    }
    for (auto it = objects.begin(); it != objects.end();) {
        // Resolves against `state`, not the copy being rewritten, so records already replaced in
        // this loop do not affect later ones. Deleted objects fail to resolve and drop out of the
        // result.
        auto resolved = resolve_object(state, it.key());
        if (resolved) {
            it.value() = std::move(*resolved);
            ++it;
        } else {
            it = objects.erase(it);
        }
    }
    return document;
}

namespace {

// Whether the entry of one id moved (false), stayed (true), or changed in
// a way no cache takes in by redoing the object (none).
std::optional<bool> runtime_entry_stayed(const Json& was, const Json& entry) {
    // Comes before the kind test, so two equal values that are not objects still count as
    // unchanged.
    if (json_identical(was, entry)) return true;
    if (!was.is_object() || !entry.is_object()) return std::nullopt;
    if (!differs_in_moving_members_alone(was, entry)) return std::nullopt;
    return false;
}

// An entry on one side only stands beside an empty one: the first grab of
// an object writes its entry, which places it no more than before.
const Json& runtime_entry_or_empty(const Json::object_t& entries, const std::string& id) {
    // Static, because the function returns a reference to it. An id missing on both sides thus
    // compares as unchanged.
    static const Json none = Json::object();
    const auto found = entries.find(id);
    return found == entries.end() ? none : found->second;
}

}  // namespace

namespace {

// Calls `entry(id, was, now)` for each id of both sections in ascending
// byte order, an entry missing from one given as an empty one; stops when
// it answers false.
template <class Entry>
bool walk_runtime_entries(const Json& before, const Json& after, Entry&& entry) {
    static const Json none = Json::object();
    const auto& was_entries = before.get_ref<const Json::object_t&>();
    const auto& entries = after.get_ref<const Json::object_t&>();
    auto old_entry = was_entries.begin();
    auto new_entry = entries.begin();
    while (old_entry != was_entries.end() || new_entry != entries.end()) {
        // The smaller of the two current ids goes next, and equal ids go together. For {a, c}
        // before and {b, c} after, the calls are a with an empty `now`, b with an empty `was`,
        // then c with both.
        const bool only_before =
            new_entry == entries.end() || (old_entry != was_entries.end() && old_entry->first < new_entry->first);
        const bool only_after =
            old_entry == was_entries.end() || (new_entry != entries.end() && new_entry->first < old_entry->first);
        const std::string& id = only_before ? old_entry->first : new_entry->first;
        const Json& was = only_after ? none : old_entry->second;
        const Json& now = only_before ? none : new_entry->second;
        // `id`, `was` and `now` refer to the map's own elements, so stepping the iterators before
        // the call leaves them valid. The callback must not change either section.
        if (!only_after) ++old_entry;
        if (!only_before) ++new_entry;
        if (!entry(id, was, now)) return false;
    }
    return true;
}

// Gives the functions that take a list of ids the ascending order of a full walk, and keeps a
// repeated id from being reported twice.
std::vector<std::string> sorted_ids(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The value at `path` ("member" or "components.<name>[.<member>]") of an
// object read through its run-time entry over `beneath`; none where it has
// none.
const Json* read_through_entry(const Json& beneath, const Json& entry, std::string_view path) {
    std::size_t dot = path.find('.');
    const std::string_view first = path.substr(0, dot);
    // If the entry has the first member, the record's is hidden entirely, as in `resolve_object`.
    // An entry whose `components` lacks a name therefore yields none for it, even where the record
    // beneath has one.
    const Json* at = entry.is_object() ? find_member(entry, first) : nullptr;
    if (at == nullptr) at = beneath.is_object() ? find_member(beneath, first) : nullptr;
    while (at != nullptr && dot != std::string_view::npos) {
        // For "components.x" the dot is at 10, so 11 characters go and "x" remains; no further dot
        // is found and the loop ends after that lookup.
        path.remove_prefix(dot + 1);
        dot = path.find('.');
        at = at->is_object() ? find_member(*at, path.substr(0, dot)) : nullptr;
    }
    return at;
}

}  // namespace

// None means that some entry changed in more than its moving members, or that a section is no
// object, and the caller cannot work id by id. An empty list means that nothing changed.
std::optional<std::vector<std::string>> moved_runtime_entries(const Json& before, const Json& after) {
    if (!before.is_object() || !after.is_object()) return std::nullopt;
    std::vector<std::string> moved;
    const bool placed_alike = walk_runtime_entries(before, after, [&](const std::string& id, const Json& was, const Json& now) {
        const auto stayed = runtime_entry_stayed(was, now);
        if (!stayed) return false;
        if (!*stayed) moved.push_back(id);
        return true;
    });
    if (!placed_alike) return std::nullopt;
    return moved;
}

// Looks at the given ids alone. A change to an id left out goes unnoticed, so the list has to
// cover every entry that may differ.
std::optional<std::vector<std::string>> moved_runtime_entries_among(const Json& before, const Json& after,
                                                                    std::vector<std::string> ids) {
    if (!before.is_object() || !after.is_object()) return std::nullopt;
    ids = sorted_ids(std::move(ids));
    const auto& was_entries = before.get_ref<const Json::object_t&>();
    const auto& entries = after.get_ref<const Json::object_t&>();
    std::vector<std::string> moved;
    for (std::string& id : ids) {
        const auto stayed =
            runtime_entry_stayed(runtime_entry_or_empty(was_entries, id), runtime_entry_or_empty(entries, id));
        if (!stayed) return std::nullopt;
        if (!*stayed) moved.push_back(std::move(id));
    }
    return moved;
}

// Unlike `moved_runtime_entries`, a change beyond the moving members does not end the comparison;
// the id is listed with a flag telling whether it moved alone. None is left for sections or
// differing entries that are not objects.
std::optional<std::vector<ChangedRuntimeEntry>> changed_runtime_entries(const Json& before, const Json& after) {
    if (!before.is_object() || !after.is_object()) return std::nullopt;
    std::vector<ChangedRuntimeEntry> changed;
    const bool objects = walk_runtime_entries(before, after, [&](const std::string& id, const Json& was, const Json& now) {
        if (json_identical(was, now)) return true;
        if (!was.is_object() || !now.is_object()) return false;
        changed.push_back({id, differs_in_moving_members_alone(was, now)});
        return true;
    });
    if (!objects) return std::nullopt;
    return changed;
}

// The same answer limited to the given ids, which must again include every entry that may have
// changed.
std::optional<std::vector<ChangedRuntimeEntry>> changed_runtime_entries_among(const Json& before, const Json& after,
                                                                              std::vector<std::string> ids) {
    if (!before.is_object() || !after.is_object()) return std::nullopt;
    ids = sorted_ids(std::move(ids));
    const auto& was_entries = before.get_ref<const Json::object_t&>();
    const auto& entries = after.get_ref<const Json::object_t&>();
    std::vector<ChangedRuntimeEntry> changed;
    for (std::string& id : ids) {
        const Json& was = runtime_entry_or_empty(was_entries, id);
        const Json& now = runtime_entry_or_empty(entries, id);
        if (json_identical(was, now)) continue;
        if (!was.is_object() || !now.is_object()) return std::nullopt;
        const bool moved_alone = differs_in_moving_members_alone(was, now);
        changed.push_back({std::move(id), moved_alone});
    }
    return changed;
}

// Compares what a reader would see, not the entries themselves: an entry that newly writes the
// value the record beneath already has still agrees.
bool runtime_entries_agree_on(const Json& beneath, const Json& was, const Json& entry,
                              std::span<const std::string_view> paths) {
    for (const std::string_view path : paths) {
        const Json* a = read_through_entry(beneath, was, path);
        const Json* b = read_through_entry(beneath, entry, path);
        // A value found on one side alone is a disagreement; past this line both pointers are null
        // or neither is.
        if ((a == nullptr) != (b == nullptr)) return false;
        if (a != nullptr && !json_identical(*a, *b)) return false;
    }
    return true;
}

// Leaves `kept` equal to `runtime` provided `moved` names every id on which they differ; other
// entries are not compared. Untouched entries stay in place, which spares copying the whole
// section.
void take_moved_runtime_entries(Json& kept, const Json& runtime, const std::vector<std::string>& moved) {
    if (!kept.is_object() || !runtime.is_object()) {
        kept = runtime;
        return;
    }
    for (const std::string& id : moved) {
        if (const Json* entry = find_member(runtime, id)) {
            kept[id] = *entry;
        } else {
            // The entry is gone from the run-time section, so keeping the old one would leave the
            // object where it last was.
            kept.erase(id);
        }
    }
}

}  // namespace corvalen::domain
