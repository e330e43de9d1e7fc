/*
 * Steps an editor's past edits backwards and forwards and keeps the record that makes this
 * possible. Recorded edits sit in the state's `history` array as before/after pairs, and `redo`
 * maps each actor to a stack of entry ids. A step picks an entry, widens it to its act, checks the
 * changes of one entry, writes them through the journal, goes on to the next entry, then checks
 * the whole document before any entry is marked. New edits enter through build_change_record and
 * record_history_entry, which empties the actor's redo stack and calls bound_history when entries
 * may have to go. After a refusal the document can be partly written, and the journal holds what
 * is needed to put it back.
 */
#include "corvalen/domain/draft_history.h"

#include <algorithm>
#include <set>
#include <vector>

#include "authoring/editing_internal.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/world_document_check.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

using editing_detail::is_source_editor;

// For the collection "document" the id is a member name of the document itself, so ("document",
// "initial_scene_id") reads that member directly. A missing place reads as null, which is how
// records mark an entity that does not exist. The result refers into `document`, so it must not be
// held across a write.
const Json& place_in(const Json& document, std::string_view collection, std::string_view id) {
    if (collection == "document") return member_or_null(document, id);
    return member_or_null(member_or_null(document, collection), id);
}

// Owns copies of both strings, so it does not depend on the change it was read from.
struct ChangeKey {
    std::string collection;
    std::string id;
};

// Reads the collection first, then the id, and passes on the error of the first one that fails.
std::expected<ChangeKey, DomainError> change_key(const Json& change) {
    auto collection = required_string_field(change, "collection");
    if (!collection) return std::unexpected(collection.error());
    auto id = required_string_field(change, "id");
    if (!id) return std::unexpected(id.error());
    return ChangeKey{std::string(*collection), std::string(*id)};
}

// Judges one change against the state as it stands, before any change of the same entry is
// written. Removed collections come first, then leases, then the editor's rights, and the
// comparison with the recorded value last, so an editor without rights gets that refusal and not a
// conflict.
std::expected<void, DomainError> check_change(Json& state, const Json& change, HistoryDirection direction,
                                              const Json& participant, std::int64_t now,
                                              const EditingServices& services,
                                              editing_detail::SubtreeCache& subtrees) {
    auto key = change_key(change);
    if (!key) return std::unexpected(key.error());
    if (key->collection == "chapters" || key->collection == "roll_tables" || key->collection == "scenario_texts") {
        return std::unexpected(edit_error(EditErrorKind::RemovedFeature));
    }
    if (auto ok = check_body_lease_conflict(state, participant, key->collection, key->id, now); !ok) return ok;

    const bool redo = direction == HistoryDirection::Redo;
    // Undo puts `before` back and expects to find `after`; redo swaps the two. A creation has a
    // null `before`, so undoing it restores null, which deletes the object, and redoing it
    // restores the whole object.
    const Json& restore = member_or_null(change, redo ? "after" : "before");
    const Json& expected = member_or_null(change, redo ? "before" : "after");
    // Stays true while nothing more specific has judged the editor's rights; the change then needs
    // a source editor.
    bool other_collection = true;
    if (key->collection == "objects") {
        other_collection = false;
        const Json current = member_or_null(member_or_null(member_or_null(state, "document"), "objects"), key->id);
        Json payload = Json::object();
        std::string_view type;
        // Names the operation that would take the object from its present value to the restored
        // one, so a step obeys the same rules as a direct edit. Undoing a deletion finds null and
        // is checked as object.create with the old value; undoing a move from parent A to B is
        // checked as object.reparent to A. With the parent unchanged, whatever else differs is
        // checked as object.set_transform.
        if (current.is_null()) {
            type = "object.create";
            payload["object"] = restore;
        } else if (restore.is_null()) {
            type = "object.delete";
        } else if (json_equal(member_or_null(current, "parent_id"), member_or_null(restore, "parent_id"))) {
            type = "object.set_transform";
        } else {
            type = "object.reparent";
            payload["parent_id"] = member_or_null(restore, "parent_id");
        }
        if (auto ok = editing_detail::check_object_edit_within(state, participant, key->id, type, payload, now,
                                                               services, subtrees);
            !ok) {
            return ok;
        }
    } else if (key->collection == "scene_presets") {
        if (auto ok = check_scene_preset_edit(state, participant, member_or_null(change, "before"),
                                              member_or_null(change, "after"), now, services);
            !ok) {
            return ok;
        }
        const Json& origins = member_or_null(change, "origin_object_ids");
        // The preset's overrides came from edits of these objects, so the right to edit each of
        // them stands in for the source editor right. An empty or null list leaves that
        // requirement in force.
        if (origins.is_array() && !origins.empty()) {
            other_collection = false;
            const Json empty = Json::object();
            for (const Json& element : origins) {
                const auto id = as_text(element);
                if (!id) continue;
                if (auto ok = editing_detail::check_object_edit_within(state, participant, *id,
                                                                       "object.set_transform", empty, now, services,
                                                                       subtrees);
                    !ok) {
                    return ok;
                }
            }
        }
    }
    // Reached with the flag still set by presets without origin objects and by collections other
    // than objects and presets.
    if (other_collection && !is_source_editor(participant)) {
        return std::unexpected(domain_error("FORBIDDEN", "制作ソースの変更権限が失効しています"));
    }
    // The place must still hold what the recorded edit left there. If an edit renamed "a" to "b"
    // and someone then renamed it to "c", the undo expects "b", finds "c" and is refused, so the
    // later work is not overwritten.
    if (!json_equal(place_in(member_or_null(state, "document"), key->collection, key->id), expected)) {
        return std::unexpected(edit_error(EditErrorKind::UndoConflict));
    }
    return {};
}

// Writes the changes of one entry without judging them, so check_change must have passed for each
// beforehand. They go in recorded order for undo as well as redo, each putting back a whole value.
// An error part way leaves the earlier changes written.
std::expected<void, DomainError> apply_history_changes(Json& state, const Json& changes,
                                                       HistoryDirection direction,
                                                       const EditingServices& services, DocumentJournal& journal) {
    const bool redo = direction == HistoryDirection::Redo;
    for (const Json& change : changes) {
        auto key = change_key(change);
        if (!key) return std::unexpected(key.error());
        Json& document = session_detail::writable_document(state);
        if (!document.is_object()) {
            // The old value is kept before it is replaced by an empty object, or the journal would
            // have nothing to put back.
            journal.keep_whole(document);
            document = Json::object();
        }
        Json* container = &document;
        if (key->collection != "document") {
            // Must come before the lookup below, which adds the collection when it is missing;
            // kept afterwards, the journal would see a document already changed.
            journal.keep_entry(document, key->collection, key->id);
            Json& collection = document[key->collection];
            if (!collection.is_object()) collection = Json::object();
            container = &collection;
        } else {
            journal.keep(document, kDocumentMember, key->id);
        }
        // A copy, because the erase or assignment below destroys the value that
        // apply_object_changes needs to compare with.
        const Json previous = member_or_null(*container, key->id);
        const Json& restore = member_or_null(change, redo ? "after" : "before");
        // A null side means the entity did not exist, so the member is removed and not stored as
        // null.
        if (restore.is_null()) {
            container->erase(key->id);
        } else {
            (*container)[key->id] = restore;
        }
        bump_entity_revisions(state, entity_kind_for_collection(key->collection), key->id);
        apply_object_changes(state, key->collection, key->id, previous, restore, services);
        // The origin objects are not written here, but their edits are what the preset change
        // consists of, so their revisions move along with it.
        const Json& origins = member_or_null(change, "origin_object_ids");
        if (origins.is_array()) {
            for (const Json& element : origins) {
                if (const auto id = as_text(element)) bump_entity_revisions(state, "object", *id);
            }
        }
    }
    return {};
}

// Flips the entry's flag and keeps the actor's redo list as a stack. Undoing e4 and then e3 leaves
// [e4, e3]; redo takes e3 off first, then e4. `index` must be the position of `entry_id` in the
// history.
void mark_history_entry(Json& state, std::string_view actor, const Json& entry_id, std::size_t index,
                        HistoryDirection direction) {
    state["history"][index]["undone"] = direction == HistoryDirection::Undo;
    Json& redo = state["redo"];
    if (!redo.is_object()) redo = Json::object();
    Json& list = redo[std::string(actor)];
    if (direction == HistoryDirection::Redo) {
        // Takes off the last id without comparing it with `entry_id`, so redo steps must be marked
        // in exactly the order act_steps gave them.
        if (list.is_array() && !list.empty()) list.erase(list.size() - 1);
    } else {
        if (!list.is_array()) list = Json::array();
        list.push_back(entry_id);
    }
}

// Anything but an array counts as an empty list.
bool listed(const Json& list, const Json& id) {
    if (!list.is_array()) return false;
    for (const Json& element : list) {
        if (json_equal(element, id)) return true;
    }
    return false;
}

// Gives the position of the first entry with this id, or nothing when the history no longer holds
// it.
std::optional<std::size_t> entry_index(const Json& history, const Json& id) {
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (json_equal(member_or_null(history[i], "id"), id)) return i;
    }
    return std::nullopt;
}

// The entries one undo or redo steps, in the order stepped, from the one
// the rules selected: it alone, or with the rest of its act. An undo takes
// every entry of the actor's of the act that is not undone, newest first;
// a redo the act's entries at the end of the actor's redo list, in the
// order they come off it (the oldest first, as the undo put them there).
std::vector<std::size_t> act_steps(const Json& state, std::string_view actor, std::size_t selected,
                                   HistoryDirection direction) {
    // `selected` must be a valid index into the history. An entry without a string `act_id`
    // belongs to no act and is stepped alone.
    const Json& history = member_or_null(state, "history");
    std::vector<std::size_t> steps = {selected};
    const Json& act = member_or_null(history[selected], "act_id");
    if (!act.is_string()) return steps;
    const auto of_act = [&](const Json& entry) {
        return json_equal(member_or_null(entry, "act_id"), act) &&
               as_text(member_or_null(entry, "actor")) == std::optional<std::string_view>(actor);
    };
    if (direction == HistoryDirection::Undo) {
        // Walks from just before the selected entry down to index 0. Entries of other actors or
        // acts in between are passed over and do not end the search, so an act interleaved with
        // someone else's edits is still undone whole.
        for (std::size_t i = selected; i-- > 0;) {
            if (of_act(history[i]) && !is_true(member_or_null(history[i], "undone"))) steps.push_back(i);
        }
        return steps;
    }
    const Json& list = member_or_null(member_or_null(state, "redo"), actor);
    // The last id is the selected entry itself, so the walk begins one before it; the list must
    // not be empty, which the caller has checked. With [e5, e4, e3], where e4 and e3 share an act,
    // it takes e4 and stops at e5. It stops at the first misfit because mark_history_entry can
    // take ids off the end only, so the steps must form an unbroken tail.
    for (std::size_t k = list.size() - 1; k-- > 0;) {
        const auto at = entry_index(history, list[k]);
        if (!at || !of_act(history[*at]) || !is_true(member_or_null(history[*at], "undone"))) break;
        steps.push_back(*at);
    }
    return steps;
}

// Whether an object's change is only its place among its siblings: what
// an insert or a copy does to the objects after it, not what the author did.
bool only_reordered(std::string_view collection, const Json& before, const Json& after) {
    // A created or deleted object has a null side and does not count as reordered.
    if (collection != "objects" || !before.is_object() || !after.is_object()) return false;
    // Two equal values are no reordering either; the order itself has to differ.
    if (json_equal(member_or_null(before, "order"), member_or_null(after, "order"))) return false;
    Json a = before;
    Json b = after;
    a.erase("order");
    b.erase("order");
    return json_equal(a, b);
}

// The operation a change amounts to, told from its two sides: what the
// author did, whichever way the step goes.
std::string_view change_kind(std::string_view collection, std::string_view id, const Json& before,
                             const Json& after) {
    // The tests run from the strongest change to the weakest, and the first that fits wins: an
    // object that changed both parent and scene is an object.reparent.
    if (collection == "objects") {
        if (before.is_null()) return "object.create";
        if (after.is_null()) return "object.delete";
        const auto differs = [&](std::string_view member) {
            return !json_equal(member_or_null(before, member), member_or_null(after, member));
        };
        if (differs("parent_id")) return "object.reparent";
        if (differs("order") && only_reordered(collection, before, after)) return "object.reparent";
        if (differs("scene_id")) return "object.set_scene";
        // Collects the members that differ, so that a change to one member alone gets its own
        // name. The first loop finds those altered or dropped, the second those found in `after`
        // alone.
        std::vector<std::string_view> changed;
        if (before.is_object() && after.is_object()) {
            for (const auto& [key, value] : before.items()) {
                if (differs(key)) changed.push_back(key);
            }
            for (const auto& [key, value] : after.items()) {
                if (!before.contains(key)) changed.push_back(key);
            }
        }
        // The emptiness test matters because all_of is true for an empty range; without it, an
        // object with no collected member would be called a rename.
        const auto only = [&](std::string_view member) {
            return !changed.empty() && std::all_of(changed.begin(), changed.end(), [&](std::string_view key) {
                return key == member;
            });
        };
        if (only("name")) return "object.rename";
        if (only("transform")) return "object.set_transform";
        if (only("components")) return "object.set_component";
        return "edit.batch";
    }
    if (collection == "document") return id == "initial_scene_id" ? "document.set_initial_scene" : "edit.batch";
    if (collection == "model_lod_sets") return "document.set_model_lod";
    // Decided by the recorded `after`, so undoing a deletion still reports collection.delete
    // although the entity comes back.
    return after.is_null() ? "collection.delete" : "collection.upsert";
}

// What the author calls an entity: its name, else its title.
std::optional<std::string_view> entity_name(const Json& value) {
    // An empty name counts as no name and falls through to the title.
    if (const auto name = as_text(member_or_null(value, "name")); name && !name->empty()) return name;
    if (const auto title = as_text(member_or_null(value, "title")); title && !title->empty()) return title;
    return std::nullopt;
}

// The answer's account of the entries a step took: the kind of edit they
// were and the entities they changed, each once, named as the document
// holds them after the step (or, where the step removed one, as it was).
// The entities are those the author's edit was about: an object only moved
// among its siblings, and the document members that follow a scene's
// change, are left out unless they are all the step changed. Objects come
// first, those whose parent the step did not change before their children
// (a deleted shelf before its boxes), then the other entities; the objects
// decide the kind when there are any.
Json describe_step(const Json& entries, const Json& document, HistoryDirection direction) {
    // `value` points into the document or into the entries, so both have to stay unchanged until
    // the answer is built.
    struct Named {
        std::string collection;
        std::string id;
        std::string_view kind;
        const Json* value = nullptr;
        bool incidental = false;
    };
    std::vector<Named> all;
    std::set<std::pair<std::string, std::string>> seen;
    for (const Json& entry : entries) {
        const Json& changes = member_or_null(entry, "changes");
        if (!changes.is_array()) continue;
        for (const Json& change : changes) {
            const auto collection = as_text(member_or_null(change, "collection"));
            const auto id = as_text(member_or_null(change, "id"));
            if (!collection || !id) continue;
            const Json& before = member_or_null(change, "before");
            const Json& after = member_or_null(change, "after");
            const Json& shown = place_in(document, *collection, *id);
            // The side the step moved away from, used when the document no longer holds the
            // entity. Undoing the creation of "Crate" leaves nothing in the document, so the name
            // comes from `after`.
            const Json& removed = direction == HistoryDirection::Redo ? before : after;
            // When several entries of an act touched the same entity, the first one stepped
            // decides its kind: the newest for an undo, the oldest for a redo.
            if (!seen.emplace(*collection, *id).second) continue;
            all.push_back(Named{std::string(*collection), std::string(*id), change_kind(*collection, *id, before, after),
                                shown.is_null() ? &removed : &shown,
                                *collection == "document" || only_reordered(*collection, before, after)});
        }
    }
    // False when everything is incidental; then nothing is filtered out below and the answer still
    // names what moved.
    const bool any_of_its_own = std::any_of(all.begin(), all.end(), [](const Named& named) { return !named.incidental; });
    // These point into `all`, so they are taken after it has its final size.
    std::vector<const Named*> objects;
    std::vector<const Named*> others;
    for (const Named& named : all) {
        if (any_of_its_own && named.incidental) continue;
        (named.collection == "objects" ? objects : others).push_back(&named);
    }
    std::set<std::string_view> object_ids;
    for (const Named* named : objects) object_ids.insert(named->id);
    // [box, shelf], with the box's parent being the shelf, becomes [shelf, box]. This splits the
    // list in two and does not sort by depth: a box and something inside it, both below a changed
    // shelf, keep the order they were recorded in.
    std::stable_partition(objects.begin(), objects.end(), [&](const Named* named) {
        const auto parent = as_text(member_or_null(*named->value, "parent_id"));
        return !parent || !object_ids.contains(*parent);
    });
    // One kind shared by the whole group is reported as it is; two different kinds make it
    // edit.batch. The other entities have a say only when there are no objects.
    std::optional<std::string_view> kind;
    for (const Named* named : objects.empty() ? others : objects) {
        if (!kind) {
            kind = named->kind;
        } else if (*kind != named->kind) {
            kind = "edit.batch";
        }
    }
    Json listed = Json::array();
    for (const std::vector<const Named*>* group : {&objects, &others}) {
        for (const Named* named : *group) {
            // Caps the names listed, while `entity_count` below still counts all entities that
            // passed the filter.
            if (listed.size() >= kNamedEntities) break;
            Json entity = Json::object({{"collection", named->collection}, {"id", named->id}});
            if (const auto name = entity_name(*named->value)) entity["name"] = *name;
            listed.push_back(std::move(entity));
        }
    }
    Json result = Json::object();
    result["edit"] = std::string(kind.value_or("edit.batch"));
    result["entities"] = std::move(listed);
    result["entity_count"] = objects.size() + others.size();
    // The steps of one answer share their act, so the first entry speaks for all.
    if (!entries.empty()) {
        if (const Json& act = member_or_null(entries[0], "act_id"); act.is_string()) result["act_id"] = act;
    }
    return result;
}

}  // namespace

// Drops entries that can no longer be stepped, and the oldest ones beyond each editor's bound. If
// the bound were 2, an editor's reachable entries e1, e2, e3 would leave e2 and e3.
void bound_history(Json& state) {
    Json* history = find_member(state, "history");
    if (history == nullptr || !history->is_array()) return;
    const Json& redo = member_or_null(state, "redo");
    // Newest first, so that each editor's count reaches its bound at the
    // oldest entry it keeps.
    std::map<std::string, std::size_t, std::less<>> kept_of;
    std::vector<bool> keep(history->size(), false);
    bool dropping = false;
    for (std::size_t i = history->size(); i-- > 0;) {
        const Json& entry = (*history)[i];
        const auto actor = as_text(member_or_null(entry, "actor"));
        // An entry can be stepped if it is not undone, or if it is undone and still on its actor's
        // redo list. One without an actor belongs to nobody's undo and goes.
        const bool reachable = actor && (!is_true(member_or_null(entry, "undone")) ||
                                         listed(member_or_null(redo, *actor), member_or_null(entry, "id")));
        if (reachable) {
            auto count = kept_of.find(*actor);
            if (count == kept_of.end()) count = kept_of.emplace(std::string(*actor), 0).first;
            if (count->second < kHistoryEntriesPerEditor) {
                ++count->second;
                keep[i] = true;
                continue;
            }
        }
        dropping = true;
    }
    // With nothing to drop, both the history and the redo lists stay untouched.
    if (!dropping) return;
    Json kept = Json::array();
    std::set<std::string, std::less<>> kept_ids;
    // Goes forwards, so the kept entries stay oldest first, the order the undo search relies on.
    // The id is read before the entry is moved out.
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (!keep[i]) continue;
        if (const auto id = as_text(member_or_null((*history)[i], "id"))) kept_ids.emplace(*id);
        kept.push_back(std::move((*history)[i]));
    }
    *history = std::move(kept);
    Json* lists = find_member(state, "redo");
    if (lists == nullptr || !lists->is_object()) return;
    // Removes ids whose entries were just dropped; otherwise a redo could select an id that
    // entry_index cannot find. The remaining ids keep their stack order.
    for (auto& [actor, list] : lists->items()) {
        if (!list.is_array()) continue;
        Json still = Json::array();
        for (Json& id : list) {
            if (const auto text = as_text(id); text && kept_ids.contains(*text)) still.push_back(std::move(id));
        }
        list = std::move(still);
    }
}

// Pairs the value the journal kept with the one now in the document. An edit that changed
// something and then changed it back gives equal sides and no record, so it leaves nothing to
// undo.
std::optional<Json> build_change_record(const DocumentJournal& journal, const Json& state,
                                        std::string_view collection, std::string_view id,
                                        const std::map<std::string, IdSet, std::less<>>& origins) {
    const Json& document = member_or_null(state, "document");
    const Json& before = journal.before(document, collection, id);
    const Json& after = place_in(document, collection, id);
    if (json_equal(before, after)) return std::nullopt;
    Json record = Json::object();
    record["collection"] = collection;
    record["id"] = id;
    record["before"] = before;
    record["after"] = after;
    // The member is present in every record, and null unless a preset has known origins.
    record["origin_object_ids"] = Json();
    if (collection == "scene_presets") {
        if (auto it = origins.find(id); it != origins.end()) {
            Json list = Json::array();
            for (const std::string& object_id : it->second) list.push_back(object_id);
            record["origin_object_ids"] = std::move(list);
        }
    }
    return record;
}

// Appends an entry that is not undone and returns its new id. An empty `act_id` is left out, so
// such an entry is later stepped alone.
std::string record_history_entry(Json& state, std::string_view actor, Json changes, std::int64_t now,
                                 std::string_view act_id) {
    std::string id = new_prefixed_id("edit");
    Json entry = Json::object();
    if (!act_id.empty()) entry["act_id"] = act_id;
    entry["id"] = id;
    entry["actor"] = actor;
    entry["changes"] = std::move(changes);
    entry["undone"] = false;
    entry["at"] = now;
    Json& history = state["history"];
    if (!history.is_array()) history = Json::array();
    history.push_back(std::move(entry));
    Json& redo = state["redo"];
    if (!redo.is_object()) redo = Json::object();
    Json& redo_list = redo[std::string(actor)];
    // Only an emptied redo list puts entries out of reach, and only a
    // history longer than one editor's bound can hold too many of one.
    const bool passed_over = redo_list.is_array() && !redo_list.empty();
    // Has to be emptied before bound_history runs, since that reads this list to decide which
    // undone entries can still be reached.
    redo_list = Json::array();
    if (passed_over || history.size() > kHistoryEntriesPerEditor) bound_history(state);
    return id;
}

// For callers with no use for the journal, which lasts just for this call.
std::expected<Json, DomainError> apply_history_command(Json& state, std::string_view actor,
                                                       HistoryDirection direction,
                                                       const Json& participant, std::int64_t now,
                                                       const EditingServices& services) {
    DocumentJournal journal;
    return apply_history_command(state, actor, direction, participant, now, services, journal);
}

// Steps one act of the actor's and returns an account of it. The history flags and redo lists
// change after every check has passed, so a refusal leaves them as they were even when the
// document has been written.
std::expected<Json, DomainError> apply_history_command(Json& state, std::string_view actor,
                                                       HistoryDirection direction,
                                                       const Json& participant, std::int64_t now,
                                                       const EditingServices& services, DocumentJournal& journal) {
    const Json& history = member_or_null(state, "history");
    if (!history.is_array()) return std::unexpected(edit_error(EditErrorKind::NoHistory));
    const Json& redo_list = member_or_null(member_or_null(state, "redo"), actor);
    const Json* candidate = redo_list.is_array() && !redo_list.empty() ? &redo_list.back() : nullptr;

    std::optional<std::size_t> index;
    // Redo goes by the end of the actor's own redo list; undo goes by the newest entry of the
    // actor's that is not undone, passing over other editors' entries.
    if (direction == HistoryDirection::Redo) {
        if (candidate == nullptr) return std::unexpected(edit_error(EditErrorKind::NothingToRedo));
        index = entry_index(history, *candidate);
    } else {
        for (std::size_t i = history.size(); i-- > 0;) {
            const Json& entry = history[i];
            if (as_text(member_or_null(entry, "actor")) == std::optional<std::string_view>(actor) &&
                !is_true(member_or_null(entry, "undone"))) {
                index = i;
                break;
            }
        }
    }
    if (!index) return std::unexpected(edit_error(EditErrorKind::NothingToUndo));
    const std::vector<std::size_t> steps = act_steps(state, actor, *index, direction);

    // The entries as they were before the step, for the answer.
    Json stepped_entries = Json::array();
    for (const std::size_t i : steps) stepped_entries.push_back(history[i]);

    bool touches_presets = false;
    bool touches_initial_scene = false;
    for (const Json& entry : stepped_entries) {
        const Json& listed = member_or_null(entry, "changes");
        if (!listed.is_array()) continue;
        for (const Json& change : listed) {
            const auto collection = as_text(member_or_null(change, "collection"));
            if (collection == std::optional<std::string_view>("scene_presets")) touches_presets = true;
            if (collection == std::optional<std::string_view>("document") &&
                as_text(member_or_null(change, "id")) == std::optional<std::string_view>("initial_scene_id")) {
                touches_initial_scene = true;
            }
        }
    }
    // Restoring presets can change which scene comes first without any recorded change to
    // `initial_scene_id`. When that member is among the changes, writing it already bumps its
    // revision, so no watch is needed. The value is taken here because the loop below alters the
    // document.
    const bool watch_first_scene = touches_presets && !touches_initial_scene;
    const auto first_before = watch_first_scene
                                  ? editing_detail::first_scene_id(member_or_null(state, "document"))
                                  : std::nullopt;

    // Each entry is checked whole before it is written, against the
    // document the entries before it left: an act's later batch may touch
    // what an earlier one made. A refusal of a later entry leaves the
    // earlier ones written, kept in the journal for the caller to put back.
    static const Json no_changes = Json::array();
    for (const Json& entry : stepped_entries) {
        const Json& listed = member_or_null(entry, "changes");
        const Json& changes = listed.is_array() ? listed : no_changes;
        // Nothing of the entry is written until each of its changes passed,
        // so the subtrees those checks ask for are those of one document.
        editing_detail::SubtreeCache subtrees(state);
        for (const Json& change : changes) {
            if (auto ok = check_change(state, change, direction, participant, now, services, subtrees); !ok) {
                return std::unexpected(ok.error());
            }
        }
        if (auto ok = apply_history_changes(state, changes, direction, services, journal); !ok) {
            return std::unexpected(ok.error());
        }
    }
    // For example, undoing the creation of a preset that sorted first makes another scene the
    // first one, and the revision of `initial_scene_id` moves to show it.
    if (watch_first_scene &&
        editing_detail::first_scene_id(member_or_null(state, "document")) != first_before) {
        bump_entity_revisions(state, "document", "initial_scene_id");
    }
    // Runs once after the last entry, so the document is judged as the whole act leaves it, not as
    // it stands between two entries.
    if (auto ok = editing_detail::refresh_and_check_document(state, services, journal); !ok) {
        return std::unexpected(ok.error());
    }
    Json ids = Json::array();
    // Marks in step order, which is what keeps the redo stack right in both directions.
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Json entry_id = member_or_null(stepped_entries[k], "id");
        mark_history_entry(state, actor, entry_id, steps[k], direction);
        ids.push_back(entry_id);
    }
    // Needs the document after the step, since entities are named as they now stand.
    Json result = describe_step(stepped_entries, member_or_null(state, "document"), direction);
    // Read before `ids` is moved away on the next line. There is at least one id, because the
    // steps begin with the selected entry.
    result["history_id"] = ids.front();
    result["history_ids"] = std::move(ids);
    return result;
}

}  // namespace corvalen::domain
