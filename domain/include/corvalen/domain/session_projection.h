#pragma once
// The per-viewer projection of a live session: the whole session state cut
// down to what one viewer may see. The trial-play host hands it out as the
// viewer's view, the automation runtime builds script contexts from it and
// the author console reads it before and after a run.
//
// A projection is a pure function of the state and the viewer. It reads no
// clock and changes nothing in the state. It copies only what it shows: the
// state as a whole is never copied. A caller that projects the same play
// again and again (the trial-play host) may hand in a ProjectedObjectCache,
// and then each object is built again only when something it is built from
// changed; the view is the same either way.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"
#include "corvalen/validation/handout_markdown.h"
#include "corvalen/protocol/json_writer.h"

namespace corvalen::domain {

// Fixed lease timings every projection carries as `lease_policy`.
inline constexpr std::uint64_t kProjectedResourceLeaseMs = 5000;
inline constexpr std::uint64_t kProjectedResourceRenewMs = 1000;

// The view of the participant whose `identity_id` is `identity_id` (the
// first in key order that is neither removed nor banned). Fails with
// "not_member" "このセッションへの参加が必要です" when there is none, with
// "invalid_command" "idが必要です" when that record has no text `id`, and
// with the error of the viewer's operation revision.
std::expected<Json, DomainError> project_session(const Json& state, std::string_view identity_id);

// The view of a participant record that is not stored in the state (a
// script reader made for one run): exactly the projection the record would
// get were it one more member of `participants` under its `id`, without
// copying the state to add it. Fails with "invalid_command" "idが必要です"
// when the record has no text `id`.
std::expected<Json, DomainError> project_session_for_guest(const Json& state, const Json& guest);

// One object of a view: its id, its projected value, that value's compact
// text and the assets it names (what the view's asset catalogue lists for
// it). Immutable once built; views and caches share it.
struct ProjectedObject {
    std::string id;
    Json value;
    std::string text;
    validation::AssetIdSet asset_ids;
};

// The object with its text and assets worked out.
std::shared_ptr<const ProjectedObject> make_projected_object(std::string id, Json value);

// A view's objects in ascending id order.
using ProjectedObjectList = std::vector<std::shared_ptr<const ProjectedObject>>;

// An object's entity revision, where it is not 0.
struct ObjectRevision {
    std::string id;
    std::uint64_t counter = 0;
    bool operator==(const ObjectRevision&) const = default;
};
using ObjectRevisionList = std::vector<ObjectRevision>;

// The object of the list with that id, or null.
const ProjectedObject* find_projected_object(const ProjectedObjectList& objects, std::string_view id);

// The objects of earlier projections, each kept with everything its value
// was built from, and the last view's list of objects with what decided
// it. The world document is trusted unchanged while no document was handed
// out to be written (the session rules' writable_document): a state whose
// document is written any other way must not be projected through a cache
// that saw it before. Not thread-safe: one projection at a time uses it.
struct ProjectedObjectCache;
std::shared_ptr<ProjectedObjectCache> make_projected_object_cache();

// The number of objects a cache holds (the objects the last view showed).
std::size_t projected_object_cache_size(const ProjectedObjectCache& cache);

// A projection whose game-master log stays in the state: `view` is the
// projection but for "automation_logs", which holds an empty array, and
// `log` lists the entries that member holds, in its order, as they stand in
// the state. A game master's view shows up to a hundred log entries, and
// copying them into every answer costs more than the rest of a small
// world's view; a writer writes them straight from the state instead. The
// pointers are good while the state is neither written nor freed.
struct ProjectedView {
    Json view;
    std::vector<const Json*> log;
    // The state `log` points into, when the view is handed to a caller that
    // may keep it past a change of its holder's state (the trial play's
    // host): kept alive and shared, so that a write copies it first.
    std::shared_ptr<const Json> source{};
    // With a cache, the view's objects: "objects" in `view` then holds an
    // empty object, and the writers put these in its place. Shared with the
    // cache, which copies the list before it changes one that is held.
    std::shared_ptr<const ProjectedObjectList> objects{};
    // With `objects`, when set: "entity_revisions" in `view` holds no
    // object's entry, and the writers put "object:<id>" in for each of
    // `objects`, its counter from this list (ascending id) or else 0. A
    // large world's view is mostly objects at revision 0.
    std::optional<ObjectRevisionList> object_revisions{};
};

// project_session, the log left in the state.
// With `cache`, the objects come from it wherever they are unchanged.
std::expected<ProjectedView, DomainError> project_session_in_place(const Json& state, std::string_view identity_id,
                                                                   ProjectedObjectCache* cache = nullptr);

// The projection a ProjectedView stands for, its log entries and objects
// copied in.
Json materialize_view(ProjectedView projected);

// Writes the projection a ProjectedView stands for: the same text as
// to_compact_json of materialize_view, nothing copied. With `objects` set,
// the view's member "objects" is written by it instead, handed the view's
// objects in id order; with `revisions` set, its member "entity_revisions"
// likewise (handed that member of `view`, without the objects' entries
// when the view keeps them in `object_revisions`); with `members` set,
// each other member is handed to it (its key and value) first, and left to
// it when it answers that it wrote the value. With `each` set, every
// member is handed to it instead of written: its key and a function that
// writes its value as the above would; it writes the member, key and
// value, in whatever form, or leaves it out.
using ProjectedMemberValue = std::function<void(JsonWriter&)>;
void write_projected_view(JsonWriter& writer, const ProjectedView& projected,
                          const std::function<void(JsonWriter&, const ProjectedObjectList&)>& objects = {},
                          const std::function<void(JsonWriter&, const Json&)>& revisions = {},
                          const std::function<bool(JsonWriter&, std::string_view, const Json&)>& members = {},
                          const std::function<void(JsonWriter&, std::string_view, const ProjectedMemberValue&)>& each = {});

// Writes the view's "entity_revisions" whole: `revisions` (that member of
// its `view`) with the objects' entries put in.
void write_entity_revisions(JsonWriter& writer, const Json& revisions, const ProjectedView& projected);

}  // namespace corvalen::domain
