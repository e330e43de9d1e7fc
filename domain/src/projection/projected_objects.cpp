// The world objects, the GM's item list, handouts, channels and chat
// messages of a projection.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/item_recovery.h"
#include "corvalen/domain/kept_runtime_entries.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/projection_entries.h"
#include "corvalen/domain/redaction.h"
#include "corvalen/domain/spawn_points.h"
#include "corvalen/domain/state_basis.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/protocol/payload_writers.h"
#include "corvalen/runtime_core/hierarchy.h"
#include "projection/projection_internal.h"

#include "session/packed_history.h"

namespace corvalen::domain::projection_detail {
namespace {

// Members only the session rules may read.
constexpr std::array<std::string_view, 8> kRulesOnlyMembers = {"source", "lua",   "scripts", "actions",
                                                               "secret", "audience", "owner", "item_drop_origin"};
constexpr std::array<std::string_view, 5> kRulesOnlyComponents = {"lua", "automation", "script", "private", "secret"};

bool listed_in(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// object[key] = value, at the cost of an append when the keys come in
// ascending order, as a walk over another object's members or over the
// objects in id order gives them.
template <class Value>
void set_member(Json& object, std::string_view key, Value&& value) {
    auto& members = object.get_ref<Json::object_t&>();
    members.insert_or_assign(members.end(), std::string(key), std::forward<Value>(value));
}

// The objects a projection goes through: the document's, each replaced by
// a run-time spawned object of the same id, then the other spawned ones.
std::vector<std::pair<std::string_view, const Json*>> object_map(const Json& state) {
    const Json& authored = member_or_null(member_or_null(state, "document"), "objects");
    const Json& spawned = member_or_null(state, "runtime_spawned");
    std::vector<std::pair<std::string_view, const Json*>> objects;
    if (authored.is_object()) {
        objects.reserve(authored.size());
        for (const auto& [key, object] : authored.items()) {
            const Json* replaced = spawned.is_object() ? find_member(spawned, key) : nullptr;
            objects.emplace_back(key, replaced != nullptr ? replaced : &object);
        }
    }
    if (spawned.is_object()) {
        for (const auto& [key, object] : spawned.items()) {
            if (!authored.is_object() || !authored.contains(key)) objects.emplace_back(key, &object);
        }
        std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return objects;
}

// What resource_visible_to reads of an object: its `id`, its `owner` and
// the audience of its visibility component.
bool object_visible(const ProjectionContext& context, const Json& object) {
    return resource_parts_visible_to(
        context.state(), "object", member_or_null(object, "id"), member_or_null(object, "owner"),
        member_or_null(member_or_null(member_or_null(object, "components"), "visibility"), "audience"),
        context.record());
}

// Whether the object's panel shows a handout the viewer may not see (or
// one that is gone): the panel is then shown as redacted.
bool panel_redacted(const ProjectionContext& context, const Json& panel) {
    const auto handout_id = as_text(member_or_null(panel, "handout_id"));
    if (!handout_id) return false;
    const Json& handout = member_or_null(member_or_null(context.state(), "handouts"), *handout_id);
    return handout.is_null() || !resource_visible_to(context.state(), "handout", handout, context.record());
}

Json projected_components(const Json& components, bool redact_panel) {
    if (!components.is_object()) return components;
    Json out = Json::object();
    for (const auto& [name, component] : components.items()) {
        if (listed_in(kRulesOnlyComponents, name)) continue;
        if (name == "model" && component.is_object()) {
            Json model = Json::object();
            for (const auto& [key, value] : component.items()) {
                if (key != "lod_levels") set_member(model, key, value);
            }
            set_member(out, name, std::move(model));
            continue;
        }
        if (name == "panel" && redact_panel) {
            set_member(out, name, Json::object({{"redacted", true}}));
            continue;
        }
        set_member(out, name, component);
    }
    return out;
}

// The members of the object's scene preset that override it.
Json scene_managed_fields(const Json& state, std::string_view object_id, const Json& object) {
    const std::string_view scene_id = as_text(member_or_null(object, "scene_id")).value_or("");
    const Json& overrides = member_or_null(
        member_or_null(member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), scene_id),
                       "object_overrides"),
        object_id);
    Json fields = Json::array();
    if (!member_or_null(overrides, "transform").is_null()) fields.push_back("transform");
    if (const Json& components = member_or_null(overrides, "components"); components.is_object()) {
        for (const auto& [name, value] : components.items()) fields.push_back("components." + name);
    }
    return fields;
}

// An object the viewer receives: its record and its run-time overrides
// (null when it has none).
struct ShownObject {
    std::string_view id;
    const Json* object;
    const Json* overrides;
};

// The member as the projected object has it: the override's, else the
// record's; null when neither has it.
const Json* effective_member(const ShownObject& shown, std::string_view key) {
    if (shown.overrides != nullptr) {
        if (const Json* value = find_member(*shown.overrides, key)) return value;
    }
    return find_member(*shown.object, key);
}

// The object as ShownObject, or none when the viewer does not receive it.
std::optional<ShownObject> shown_object(ProjectionContext& context, std::string_view id, const Json& object) {
    if (!object.is_object()) return std::nullopt;
    if (!object_visible(context, object)) return std::nullopt;
    if (!context.free_in_viewer_scene(id)) return std::nullopt;
    const Json* overrides = find_member(member_or_null(context.state(), "runtime_objects"), id);
    if (overrides != nullptr && !overrides->is_object()) overrides = nullptr;
    const ShownObject shown{id, &object, overrides};
    if (const Json* deleted = effective_member(shown, "deleted"); deleted != nullptr && is_true(*deleted)) {
        return std::nullopt;
    }
    return shown;
}

}  // namespace

// What an object's projected value is built from besides its record and
// overrides: the viewer's role, its scene preset's managed fields (a game
// master's view only) and whether its panel is redacted. Outside the
// anonymous namespace: the view's cache (below) holds it.
struct ObjectInputs {
    bool is_gm = false;
    Json managed_fields;
    bool redact_panel = false;
    // The levels of detail its model is given (null: none), and whether an
    // object above it in the view hides it from them (or the view's parents
    // run in a circle, which gives no object any).
    Json lod_levels;
    bool lod_withheld_above = false;
};

namespace {

ObjectInputs object_inputs(const ProjectionContext& context, const ShownObject& shown) {
    ObjectInputs inputs;
    inputs.is_gm = context.viewer().is_gm;
    if (inputs.is_gm) inputs.managed_fields = scene_managed_fields(context.state(), shown.id, *shown.object);
    if (const Json* components = effective_member(shown, "components"); components != nullptr) {
        inputs.redact_panel = panel_redacted(context, member_or_null(*components, "panel"));
    }
    return inputs;
}

// The projected object before its parent is checked against the view.
Json projected_object(const ShownObject& shown, const ObjectInputs& inputs) {
    // One copy of each shown member: the object's own, then its overrides.
    Json entry = Json::object();
    const auto add = [&](const std::string& key, const Json& value) {
        if (listed_in(kRulesOnlyMembers, key)) return;
        if (key == "components") {
            set_member(entry, key, projected_components(value, inputs.redact_panel));
        } else {
            set_member(entry, key, value);
        }
    };
    for (const auto& [key, value] : shown.object->items()) {
        if (shown.overrides == nullptr || !shown.overrides->contains(key)) add(key, value);
    }
    if (shown.overrides != nullptr) {
        for (const auto& [key, value] : shown.overrides->items()) add(key, value);
    }
    if (!entry.contains("components")) entry["components"] = nullptr;
    if (inputs.is_gm) entry["scene_managed_fields"] = inputs.managed_fields;
    if (!inputs.lod_levels.is_null()) entry["components"]["model"]["lod_levels"] = inputs.lod_levels;
    return entry;
}

void project_gm_items(ProjectionContext& context, const std::vector<std::pair<std::string_view, const Json*>>& objects,
                      Json& projection) {
    Json items = Json::object();
    for (const auto& [id, object] : objects) {
        if (auto item = gm_item_view(context.state(), id, *object, context.item_objects())) {
            items[std::string(id)] = protocol::write_gm_item(*item);
        }
    }
    if (!items.empty()) projection["gm_items"] = std::move(items);
}

void reattach_parents(Json& projection) {
    Json& objects = projection["objects"];
    const Json root = member_or_null(projection, "root_object_id");
    for (auto& [id, object] : objects.items()) {
        Json* parent = find_member(object, "parent_id");
        if (parent != nullptr && parent->is_string() && !objects.contains(parent->get_ref<const std::string&>())) {
            *parent = root;
        }
    }
}

bool is_false(const Json& value) { return value.is_boolean() && !value.get<bool>(); }

void attach_levels_of_detail(const Json& state, Json& projection) {
    const Json& lod_sets = member_or_null(member_or_null(state, "document"), "model_lod_sets");
    if (!lod_sets.is_object() || lod_sets.empty()) return;
    Json& objects = projection["objects"];
    const auto order = runtime_core::order_hierarchy_positions(objects);
    if (!order || order->empty()) return;
    // The objects by their position in the map, which the order names.
    std::vector<std::pair<const std::string, Json>*> entries;
    entries.reserve(objects.size());
    for (auto& entry : objects.get_ref<Json::object_t&>()) entries.push_back(&entry);
    std::set<std::string, std::less<>> hidden;
    for (const std::size_t position : *order) {
        const std::string& id = entries[position]->first;
        Json& object = entries[position]->second;
        Json* components = find_member(object, "components");
        const Json& visibility = member_or_null(member_or_null(object, "components"), "visibility");
        const auto parent = as_text(member_or_null(object, "parent_id"));
        if (is_false(member_or_null(object, "visible")) || is_false(member_or_null(visibility, "render_enabled")) ||
            (parent && hidden.contains(*parent))) {
            hidden.insert(id);
            continue;
        }
        Json* model = components != nullptr ? find_member(*components, "model") : nullptr;
        if (model == nullptr || !model->is_object()) continue;
        const auto asset = as_text(member_or_null(*model, "asset_id"));
        if (!asset) continue;
        if (const Json* levels = find_member(lod_sets, *asset)) (*model)["lod_levels"] = *levels;
    }
}

void project_handouts(const ProjectionContext& context, Json& projection) {
    const Json& state = context.state();
    const Json& handouts = member_or_null(state, "handouts");
    if (!handouts.is_object()) return;
    Json& shown = projection["handouts"];
    for (const auto& [key, handout] : handouts.items()) {
        if (!resource_visible_to(state, "handout", handout, context.record())) continue;
        Json copy = handout;
        if (!copy.is_object()) continue;
        copy["audience"] = visible_handouts(state, handout);
        copy.erase("owner_participant_id");
        if (auto owner = participant_id_for_identity(state, member_or_null(handout, "owner"))) {
            copy["owner_participant_id"] = std::move(*owner);
        }
        shown[key] = std::move(copy);
    }
}

void project_channels(const ProjectionContext& context, Json& projection) {
    const Json& channels = member_or_null(context.state(), "channels");
    if (!channels.is_object()) return;
    Json& shown = projection["channels"];
    for (const auto& [key, channel] : channels.items()) {
        if (resource_visible_to(context.state(), "channel", channel, context.record())) shown[key] = channel;
    }
}

// page_messages of project_chat_messages, projecting only the messages the
// page keeps: whether a message is listed is known before it is copied.
void project_messages(const ProjectionContext& context, Json& projection) {
    const Json& state = context.state();
    // The page is the newest lines the viewer is listed, so the log is read
    // from its end, and only until one listed line more than the page
    // shows there are earlier ones: a view costs its page, not the whole
    // log a long play has grown.
    // The sealed lines are read only when the page reaches past the live ones.
    session_detail::MessagesFromNewest log(state);
    std::vector<const Json*> page;
    bool earlier = false;
    log.walk([&](const Json& line) {
        if (!message_listed_to(state, context.record(), line)) return true;
        if (page.size() == kMessagePageSize) {
            earlier = true;
            return false;
        }
        page.push_back(&line);
        return true;
    });
    const ParticipantNameIndex index = participant_name_index(state);
    Json kept = Json::array();
    for (auto line = page.rbegin(); line != page.rend(); ++line) {
        if (auto copy = project_message(state, context.record(), index, **line)) kept.push_back(std::move(*copy));
    }
    Json cursor = earlier && !kept.empty() ? member_or_null(kept.front(), "id") : Json();
    projection["messages"] = std::move(kept);
    projection["messages_cursor"] = std::move(cursor);
}

bool shown_contains(const std::vector<ShownObject>& shown, std::string_view id) {
    const auto before = [](const ShownObject& object, std::string_view key) { return object.id < key; };
    const auto found = std::lower_bound(shown.begin(), shown.end(), id, before);
    return found != shown.end() && found->id == id;
}

// Whether the object as the view shows it is hidden: it keeps its model's
// levels of detail from itself and everything under it.
bool hides_itself(const ShownObject& shown) {
    const Json* visible = effective_member(shown, "visible");
    const Json* components = effective_member(shown, "components");
    static const Json none;
    const Json& visibility = member_or_null(components != nullptr ? *components : none, "visibility");
    return (visible != nullptr && is_false(*visible)) || is_false(member_or_null(visibility, "render_enabled"));
}

// The levels of detail of the document's sets for the object's model, when
// it is not hidden; null otherwise.
Json levels_of_detail_of(const Json& lod_sets, const ShownObject& shown, bool withheld_above) {
    if (withheld_above || hides_itself(shown)) return Json();
    const Json* components = effective_member(shown, "components");
    const Json* model = components != nullptr ? find_member(*components, "model") : nullptr;
    if (model == nullptr || !model->is_object()) return Json();
    const auto asset = as_text(member_or_null(*model, "asset_id"));
    const Json* levels = asset ? find_member(lod_sets, *asset) : nullptr;
    return levels != nullptr ? *levels : Json();
}

// Whether an object above each shown object in the view hides it, by its
// place in `shown`: as attach_levels_of_detail finds it over the projected
// objects (a parent outside the view is the root), every object withheld
// when the parents run in a circle.
std::vector<bool> levels_withheld_above(const std::vector<ShownObject>& shown, const Json& root) {
    const std::size_t n = shown.size();
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const auto index_of = [&](std::string_view id) {
        const auto before = [](const ShownObject& object, std::string_view key) { return object.id < key; };
        const auto found = std::lower_bound(shown.begin(), shown.end(), id, before);
        return found != shown.end() && found->id == id ? static_cast<std::size_t>(found - shown.begin()) : kNone;
    };
    std::vector<std::size_t> parent(n, kNone);
    const auto root_id = as_text(root);
    for (std::size_t i = 0; i < n; ++i) {
        const Json* member = effective_member(shown[i], "parent_id");
        const auto id = member != nullptr ? as_text(*member) : std::nullopt;
        if (!id) continue;
        parent[i] = index_of(*id);
        if (parent[i] == kNone && root_id) parent[i] = index_of(*root_id);
    }
    // 0: not yet known, 1: on the walk, 2: hidden, 3: shown.
    std::vector<unsigned char> state(n, 0);
    std::vector<std::size_t> walk;
    for (std::size_t start = 0; start < n; ++start) {
        walk.clear();
        std::size_t at = start;
        while (at != kNone && state[at] == 0) {
            state[at] = 1;
            walk.push_back(at);
            at = parent[at];
        }
        if (at != kNone && state[at] == 1) return std::vector<bool>(n, true);
        bool hidden = at != kNone && state[at] == 2;
        for (auto link = walk.rbegin(); link != walk.rend(); ++link) {
            hidden = hidden || hides_itself(shown[*link]);
            state[*link] = hidden ? 2 : 3;
        }
    }
    std::vector<bool> above(n, false);
    for (std::size_t i = 0; i < n; ++i) above[i] = parent[i] != kNone && state[parent[i]] == 2;
    return above;
}

// The view's objects moved out of its Json into a list, which leaves an
// empty object in their place.
ProjectedObjectList taken_objects(Json& objects) {
    ProjectedObjectList list;
    list.reserve(objects.size());
    for (auto& [id, value] : objects.get_ref<Json::object_t&>()) {
        list.push_back(make_projected_object(id, std::move(value)));
    }
    objects = Json::object();
    return list;
}

}  // namespace
}  // namespace corvalen::domain::projection_detail

namespace corvalen::domain {

// An object as a view showed it, with everything its value was built from:
// its record, its overrides, the inputs beside them and whether its parent
// was outside the view (and the root it was given instead).
struct CachedObject {
    Json record;
    std::optional<Json> overrides;
    projection_detail::ObjectInputs inputs;
    bool reattached = false;
    Json root;
    std::shared_ptr<const ProjectedObject> value;
};

// What the last view's list of shown objects was decided from besides each
// object's own record and run-time entry: the document and the state's
// sections the decision reads (basis_of), the run-time entries and the
// viewer.
struct ShownObjectsBasis {
    StateBasis state;
    KeptRuntimeEntries runtime_objects;
    // The viewer's members an audience reads.
    Json viewer;
    std::optional<std::string> scene;
    bool is_gm = false;
    Json root;
};

struct ProjectedObjectCache {
    std::map<std::string, CachedObject, std::less<>> objects;
    // The last view's objects, its game master's item list and what they
    // were decided from; no basis after a view with a panel showing a
    // handout, whose audience reads more of the state.
    std::optional<ShownObjectsBasis> basis;
    // Shared with the views handed out: copied before a change while one is
    // held.
    std::shared_ptr<ProjectedObjectList> shown;
    // How many of `shown` refer to each asset.
    std::map<std::string, std::size_t, std::less<>> asset_uses;
    Json gm_items;
    // The spawn point candidates of a state the basis holds for, once a
    // view asked for them.
    std::optional<std::vector<std::string>> spawn_candidates;
    // With levels of detail, the ids that are the parent of a shown object:
    // an object shown or hidden anew that is none of them gives or takes
    // levels of no other.
    std::set<std::string, std::less<>> parents;
};

}  // namespace corvalen::domain

namespace corvalen::domain::projection_detail {
namespace {

// Counts the assets `object` refers to in or out of `uses`.
void count_asset_uses(std::map<std::string, std::size_t, std::less<>>& uses, const ProjectedObject& object,
                      bool counted) {
    for (const std::string& id : object.asset_ids) {
        if (counted) {
            ++uses[id];
        } else if (const auto found = uses.find(id); found != uses.end() && --found->second == 0) {
            uses.erase(found);
        }
    }
}

bool built_from(const CachedObject& cached, const ShownObject& shown, const ObjectInputs& inputs, bool reattached,
                const Json& root) {
    if (cached.overrides.has_value() != (shown.overrides != nullptr)) return false;
    return cached.inputs.is_gm == inputs.is_gm && cached.inputs.redact_panel == inputs.redact_panel &&
           cached.reattached == reattached && (!reattached || json_identical(cached.root, root)) &&
           json_identical(cached.inputs.managed_fields, inputs.managed_fields) &&
           json_identical(cached.inputs.lod_levels, inputs.lod_levels) &&
           json_identical(cached.record, *shown.object) &&
           (shown.overrides == nullptr || json_identical(*cached.overrides, *shown.overrides));
}

// The shown objects' projected values, each taken from the cache when
// nothing it is built from changed and built (and kept) otherwise. The cache
// is left holding exactly the shown objects.
ProjectedObjectList cached_objects(ProjectedObjectCache& cache, const ProjectionContext& context,
                                   const std::vector<ShownObject>& shown, const Json& root) {
    ProjectedObjectList list;
    list.reserve(shown.size());
    auto& objects = cache.objects;
    const Json& lod_sets = member_or_null(member_or_null(context.state(), "document"), "model_lod_sets");
    const bool levels = lod_sets.is_object() && !lod_sets.empty();
    const std::vector<bool> withheld = levels ? levels_withheld_above(shown, root) : std::vector<bool>();
    // Both walk the ids in ascending byte order.
    auto kept = objects.begin();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const ShownObject& object = shown[i];
        while (kept != objects.end() && kept->first < object.id) kept = objects.erase(kept);
        ObjectInputs inputs = object_inputs(context, object);
        if (levels) {
            inputs.lod_withheld_above = withheld[i];
            inputs.lod_levels = levels_of_detail_of(lod_sets, object, withheld[i]);
        }
        const Json* parent = effective_member(object, "parent_id");
        const bool reattached =
            parent != nullptr && parent->is_string() && !shown_contains(shown, parent->get_ref<const std::string&>());
        const bool present = kept != objects.end() && kept->first == object.id;
        if (present && built_from(kept->second, object, inputs, reattached, root)) {
            list.push_back(kept->second.value);
            ++kept;
            continue;
        }
        Json value = projected_object(object, inputs);
        if (reattached) value["parent_id"] = root;
        auto projected = make_projected_object(std::string(object.id), std::move(value));
        CachedObject entry{*object.object,
                           object.overrides != nullptr ? std::optional<Json>(*object.overrides) : std::nullopt,
                           std::move(inputs),
                           reattached,
                           reattached ? root : Json(),
                           projected};
        if (present) {
            kept->second = std::move(entry);
            ++kept;
        } else {
            kept = std::next(objects.emplace_hint(kept, std::string(object.id), std::move(entry)));
        }
        list.push_back(std::move(projected));
    }
    objects.erase(kept, objects.end());
    return list;
}

// The members of a viewer's record that an audience reads.
Json audience_viewer(const Json& record) {
    Json viewer = Json::object();
    for (std::string_view key : {"id", "identity_id", "role"}) set_member(viewer, key, member_or_null(record, key));
    return viewer;
}

bool shows_a_handout(const ShownObject& shown) {
    const Json* components = effective_member(shown, "components");
    return components != nullptr &&
           !member_or_null(member_or_null(*components, "panel"), "handout_id").is_null();
}

ShownObjectsBasis basis_of(const ProjectionContext& context, const Json& root) {
    const Json& state = context.state();
    // Besides the document and the run-time entries, what decides which
    // objects a view shows and how: spawned objects, the access list, items
    // and characters. Handouts decide nothing here: a view with a panel
    // showing one keeps no basis, and a panel given one changes a record
    // or a placing member.
    return ShownObjectsBasis{StateBasis(state, {"characters", "items", "resource_acl", "runtime_spawned"}),
                             KeptRuntimeEntries(member_or_null(state, "runtime_objects")),
                             audience_viewer(context.record()),
                             context.viewer().scene_id,
                             context.viewer().is_gm,
                             root};
}

// The game master's item list of the last view with the entries of the
// objects named worked out again.
Json patched_gm_items(const ProjectionContext& context, Json items, const std::vector<std::string>& ids) {
    const Json& state = context.state();
    const Json& authored = member_or_null(member_or_null(state, "document"), "objects");
    const Json& spawned = member_or_null(state, "runtime_spawned");
    for (const std::string& id : ids) {
        if (items.is_object()) items.erase(id);
        const Json* record = find_member(spawned, id);
        if (record == nullptr) record = find_member(authored, id);
        if (record == nullptr) continue;
        if (auto item = gm_item_view(state, id, *record, context.item_objects())) {
            if (!items.is_object()) items = Json::object();
            items[id] = protocol::write_gm_item(*item);
        }
    }
    return items;
}

struct ReusedObjects {
    std::shared_ptr<const ProjectedObjectList> list;
    // The objects whose run-time entries changed.
    std::vector<std::string> moved;
};

// The paths of an object's run-time entry that decide whether a view shows
// it and where (shown_object, FreeSceneObjects, the parent a shown object
// is reattached to) or whether it may be a spawn point: an entry changed
// elsewhere (a component a gimmick switched, a banner shown) leaves the
// view's list as it was, and the object is projected again alone.
constexpr std::array<std::string_view, 5> kPlacingInView = {"components.character_entity", "deleted", "kind",
                                                            "parent_id", "scene_id"};

// The objects of the last view, when nothing that decided them changed but
// run-time entries in what places no object in the view: those objects are
// projected again, the others kept. None otherwise.
std::optional<ReusedObjects> reused_objects(ProjectedObjectCache& cache, ProjectionContext& context,
                                            const Json& root) {
    if (!cache.basis) return std::nullopt;
    ShownObjectsBasis& basis = *cache.basis;
    const Json& state = context.state();
    if (!basis.state.holds(state) || basis.is_gm != context.viewer().is_gm ||
        basis.scene != context.viewer().scene_id || !json_identical(basis.viewer, audience_viewer(context.record())) ||
        !json_identical(basis.root, root)) {
        return std::nullopt;
    }
    const Json& runtime = member_or_null(state, "runtime_objects");
    const auto changed = basis.runtime_objects.changed(runtime);
    if (!changed) return std::nullopt;
    if (!cache.shown) return std::nullopt;
    static const Json kNoEntry = Json::object();
    std::vector<std::string> moved;
    moved.reserve(changed->size());
    const Json& authored = member_or_null(member_or_null(state, "document"), "objects");
    const Json& spawned = member_or_null(state, "runtime_spawned");
    for (const ChangedRuntimeEntry& entry : *changed) {
        if (!entry.moved_alone) {
            const Json* record = find_member(spawned, entry.id);
            if (record == nullptr) record = find_member(authored, entry.id);
            const Json* was = find_member(basis.runtime_objects.entries(), entry.id);
            const Json* now = find_member(runtime, entry.id);
            if (record == nullptr || !runtime_entries_agree_on(*record, was != nullptr ? *was : kNoEntry,
                                                               now != nullptr ? *now : kNoEntry, kPlacingInView)) {
                return std::nullopt;
            }
        }
        moved.push_back(entry.id);
    }
    const Json& lod_sets = member_or_null(member_or_null(state, "document"), "model_lod_sets");
    const bool levels = lod_sets.is_object() && !lod_sets.empty();
    for (const std::string& id : moved) {
        const auto before = [](const std::shared_ptr<const ProjectedObject>& object, std::string_view key) {
            return object->id < key;
        };
        const ProjectedObjectList& shown_list = *cache.shown;
        const auto found = std::lower_bound(shown_list.begin(), shown_list.end(), std::string_view(id), before);
        // An object the view did not show stays unshown: nothing that
        // places it changed.
        if (found == shown_list.end() || (*found)->id != id) continue;
        const auto index = static_cast<std::size_t>(found - shown_list.begin());
        const auto cached = cache.objects.find(id);
        const Json* record = find_member(spawned, id);
        if (record == nullptr) record = find_member(authored, id);
        if (cached == cache.objects.end() || record == nullptr) return std::nullopt;
        const Json* overrides = find_member(runtime, id);
        if (overrides != nullptr && !overrides->is_object()) overrides = nullptr;
        const ShownObject shown{id, record, overrides};
        ObjectInputs inputs = object_inputs(context, shown);
        CachedObject& entry = cached->second;
        if (levels) {
            // Shown or hidden anew, it gives or takes the levels of every
            // object under it: the view is worked out again, unless no
            // object hangs under it.
            const ShownObject was{id, &entry.record, entry.overrides ? &*entry.overrides : nullptr};
            if (hides_itself(was) != hides_itself(shown) && cache.parents.contains(id)) return std::nullopt;
            inputs.lod_withheld_above = entry.inputs.lod_withheld_above;
            inputs.lod_levels = levels_of_detail_of(lod_sets, shown, inputs.lod_withheld_above);
        }
        if (built_from(entry, shown, inputs, entry.reattached, root)) continue;
        Json value = projected_object(shown, inputs);
        if (entry.reattached) value["parent_id"] = root;
        auto projected = make_projected_object(id, std::move(value));
        entry = CachedObject{*record,
                             overrides != nullptr ? std::optional<Json>(*overrides) : std::nullopt,
                             std::move(inputs),
                             entry.reattached,
                             entry.reattached ? root : Json(),
                             projected};
        // A view handed out keeps the list it was given.
        if (cache.shown.use_count() > 1) cache.shown = std::make_shared<ProjectedObjectList>(*cache.shown);
        count_asset_uses(cache.asset_uses, *(*cache.shown)[index], false);
        count_asset_uses(cache.asset_uses, *projected, true);
        (*cache.shown)[index] = std::move(projected);
    }
    basis.runtime_objects.take(runtime, *changed);
    return ReusedObjects{cache.shown, std::move(moved)};
}

// The stored entity revisions of the view's objects that are not 0: a walk
// over the state's object revisions, which only objects changed in the
// session have, rather than over the objects.
ObjectRevisionList object_revisions_of(const ProjectionContext& context, const ProjectedObjectList& objects) {
    ObjectRevisionList revisions;
    const Json& stored = member_or_null(context.state(), "entity_revisions");
    if (!stored.is_object()) return revisions;
    const std::string prefix = resource_key("object", "");
    const auto& members = stored.get_ref<const Json::object_t&>();
    for (auto entry = members.lower_bound(prefix); entry != members.end() && entry->first.starts_with(prefix);
         ++entry) {
        const std::uint64_t counter = counter_of(entry->second);
        const std::string_view id = std::string_view(entry->first).substr(prefix.size());
        if (counter != 0 && find_projected_object(objects, id) != nullptr) {
            revisions.push_back(ObjectRevision{std::string(id), counter});
        }
    }
    return revisions;
}

}  // namespace

void project_objects_and_handouts(ProjectionContext& context, Json& projection) {
    Json& revisions = projection["entity_revisions"];
    ProjectedObjectCache* cache = context.object_cache();
    const bool reusable = cache != nullptr;
    const Json& root = member_or_null(projection, "root_object_id");
    if (reusable) {
        if (auto reused = reused_objects(*cache, context, root)) {
            context.objects_from_basis = true;
            if (context.viewer().is_gm) {
                cache->gm_items = patched_gm_items(context, std::move(cache->gm_items), reused->moved);
                if (cache->gm_items.is_object() && !cache->gm_items.empty()) projection["gm_items"] = cache->gm_items;
            }
            context.object_revisions() = object_revisions_of(context, *reused->list);
            context.shown_objects() = std::move(reused->list);
            context.shown_asset_uses = &cache->asset_uses;
            project_handouts(context, projection);
            project_channels(context, projection);
            project_messages(context, projection);
            return;
        }
    }
    const auto objects = object_map(context.state());
    if (context.viewer().is_gm) project_gm_items(context, objects, projection);

    const Json& stored_revisions = member_or_null(context.state(), "entity_revisions");
    std::vector<ShownObject> shown;
    shown.reserve(objects.size());
    bool handout_shown = false;
    for (const auto& [id, object] : objects) {
        auto entry = shown_object(context, id, *object);
        if (!entry) continue;
        if (!reusable) {
            const std::string key = resource_key("object", id);
            set_member(revisions, key, counter_of(member_or_null(stored_revisions, key)));
        }
        handout_shown = handout_shown || shows_a_handout(*entry);
        shown.push_back(*entry);
    }
    if (reusable) {
        cache->shown = std::make_shared<ProjectedObjectList>(cached_objects(*cache, context, shown, root));
        context.shown_objects() = cache->shown;
        context.object_revisions() = object_revisions_of(context, *cache->shown);
        cache->asset_uses.clear();
        for (const auto& object : *cache->shown) count_asset_uses(cache->asset_uses, *object, true);
        context.shown_asset_uses = &cache->asset_uses;
        cache->gm_items = member_or_null(projection, "gm_items");
        cache->spawn_candidates.reset();
        cache->parents.clear();
        const Json& lod_sets = member_or_null(member_or_null(context.state(), "document"), "model_lod_sets");
        if (lod_sets.is_object() && !lod_sets.empty()) {
            for (const ShownObject& object : shown) {
                const Json* parent = effective_member(object, "parent_id");
                if (parent != nullptr && parent->is_string()) cache->parents.insert(parent->get<std::string>());
            }
        }
        if (handout_shown) {
            cache->basis.reset();
        } else {
            cache->basis = basis_of(context, root);
            context.objects_from_basis = true;
        }
    } else {
        Json& out = projection["objects"];
        for (const ShownObject& object : shown) {
            set_member(out, object.id, projected_object(object, object_inputs(context, object)));
        }
        reattach_parents(projection);
        attach_levels_of_detail(context.state(), projection);
        if (cache != nullptr) context.shown_objects() = std::make_shared<const ProjectedObjectList>(taken_objects(out));
    }
    project_handouts(context, projection);
    project_channels(context, projection);
    project_messages(context, projection);
}

// Kept with the cache while the view's objects come from what its basis
// holds for: nothing that makes an object a spawn point changed since.
const std::vector<std::string>& ProjectionContext::spawn_candidates() {
    if (spawn_candidates_) return *spawn_candidates_;
    if (objects_from_basis && object_cache_ != nullptr) {
        auto& kept = object_cache_->spawn_candidates;
        if (!kept) kept = spawn_point_candidates(state_);
        spawn_candidates_ = *kept;
    } else {
        spawn_candidates_ = spawn_point_candidates(state_);
    }
    return *spawn_candidates_;
}

}  // namespace corvalen::domain::projection_detail

namespace corvalen::domain {

std::shared_ptr<ProjectedObjectCache> make_projected_object_cache() {
    return std::make_shared<ProjectedObjectCache>();
}

std::size_t projected_object_cache_size(const ProjectedObjectCache& cache) { return cache.objects.size(); }

}  // namespace corvalen::domain
