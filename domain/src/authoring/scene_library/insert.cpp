#include <bit>
#include <cmath>
#include <set>
#include <unordered_map>
#include <vector>

#include "authoring/scene_library/scene_library_internal.h"
#include "corvalen/domain/draft_scene_copy.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/scene_library.h"
#include "corvalen/domain/scene_library_references.h"
#include "corvalen/domain/world_document_check.h"
#include "corvalen/runtime_core/transform.h"
#include "corvalen/validation/model_lod.h"

namespace corvalen::domain {
namespace {

using scene_library_detail::document_features;
using scene_library_detail::GatingPath;
using scene_library_detail::IdSource;

constexpr std::string_view kRenewedIdPrefix = "scene_copy";
constexpr std::string_view kSessionKeyPrefix = "scene_state";
constexpr std::string_view kFramePrefix = "scene_frame";
constexpr std::string_view kCustomEventPrefix = "custom.";

Json& object_member(Json& document, std::string_view name) {
    Json& member = document[std::string(name)];
    if (!member.is_object()) member = Json::object();
    return member;
}

// ---- Ids ----

// Every id the saved scene defines, each renewed, then the bindings.
TextMap build_id_map(const Json& saved, const Json& automation_sources, const Json& bindings,
                     std::string_view scene_id, const IdSource& fresh, std::string& new_scene_id) {
    IdSet ids;
    for (std::string_view collection : kAuthoringCollections) collect_nested_ids(member_or_null(saved, collection), ids);
    collect_nested_ids(automation_sources, ids);
    for (std::string_view collection : kAuthoringCollections) extend_with_map_keys(member_or_null(saved, collection), ids);
    TextMap id_map;
    for (const std::string& id : ids) id_map.emplace(id, fresh(kRenewedIdPrefix));
    new_scene_id = id_map.at(std::string(scene_id));
    if (bindings.is_object()) {
        for (const auto& [external, target] : bindings.items()) id_map[external] = target.get<std::string>();
    }
    return id_map;
}

// Custom event types and the scene's own session keys of the copy, private
// to the new scene.
void scope_names_to_scene(Json& copy, std::string_view new_scene_id, const IdSource& fresh) {
    IdSet event_types;
    collect_custom_event_types(copy, event_types);
    if (const Json& scripts = member_or_null(copy, "lua_scripts"); scripts.is_object()) {
        for (const auto& [id, script] : scripts.items()) {
            const auto source = as_text(member_or_null(script, "source")).value_or(std::string_view());
            for (const std::string& literal : lua_string_literals(source)) {
                if (literal.starts_with(kCustomEventPrefix)) event_types.insert(literal);
            }
        }
    }
    TextMap events;
    for (const std::string& type : event_types) {
        std::string scoped(kCustomEventPrefix);
        scoped += new_scene_id;
        scoped += '.';
        scoped += std::string_view(type).substr(kCustomEventPrefix.size());
        events.emplace(type, std::move(scoped));
    }
    IdSet keys;
    collect_session_state_keys(copy, keys);
    TextMap session_keys;
    // Room-wide keys stay as they are: the inserted scene shares them with
    // the rest of the world, as any scene of it does.
    for (const std::string& key : keys) {
        if (!is_room_state_key(key)) session_keys.emplace(key, fresh(kSessionKeyPrefix));
    }
    rewrite_scene_scoped_names(copy, events, session_keys);
}

void renew_collections(Json& copy, const TextMap& id_map) {
    for (std::string_view name : kAuthoringCollections) {
        Json renewed = Json::object();
        if (Json* collection = find_member(copy, name); collection != nullptr && collection->is_object()) {
            for (auto& [old_id, entry] : collection->items()) {
                Json rewritten = std::move(entry);
                rewrite_ids(rewritten, id_map, InReference::No);
                const std::string& new_id = id_map.at(old_id);
                rewritten["id"] = new_id;
                renewed[new_id] = std::move(rewritten);
            }
        }
        copy[std::string(name)] = std::move(renewed);
    }
}

// ---- The frame under the target's root ----

using runtime_core::Quat;
using runtime_core::Vec3;

struct Placement {
    Json position;
    Json rotation;
    Json scale;
};

Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json vector_json(std::initializer_list<double> values) {
    Json out = Json::array();
    for (double value : values) out.push_back(number_or_null(value));
    return out;
}

bool json_components_equal(const Json& values, std::initializer_list<double> expected) {
    if (!values.is_array() || values.size() != expected.size()) return false;
    std::size_t i = 0;
    for (double want : expected) {
        const Json& value = values[i++];
        if (!value.is_number() || value.get<double>() != want) return false;
    }
    return true;
}

bool is_identity(const Json& transform) {
    return json_components_equal(member_or_null(transform, "position"), {0.0, 0.0, 0.0}) &&
           json_components_equal(member_or_null(transform, "rotation"), {0.0, 0.0, 0.0, 1.0}) &&
           json_components_equal(member_or_null(transform, "scale"), {1.0, 1.0, 1.0});
}

double component(const Json& values, std::size_t i, double fallback) {
    if (!values.is_array() || i >= values.size() || !values[i].is_number()) return fallback;
    return values[i].get<double>();
}

// q applied to v, for a unit quaternion (x, y, z, w).
Vec3 rotate(const Quat& q, const Vec3& v) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // t = 2 (q.xyz × v); v' = v + w t + q.xyz × t
    const double tx = 2.0 * (y * v[2] - z * v[1]);
    const double ty = 2.0 * (z * v[0] - x * v[2]);
    const double tz = 2.0 * (x * v[1] - y * v[0]);
    return {v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz), v[2] + w * tz + (x * ty - y * tx)};
}

Json transform_json(Json position, Json rotation, Json scale) {
    Json transform = identity_transform();
    transform["position"] = std::move(position);
    transform["rotation"] = std::move(rotation);
    transform["scale"] = std::move(scale);
    return transform;
}

// The transforms that undo the target root's placement T: applied under T
// (the first one directly, each further one under the one before), they
// give the identity, so the inserted objects keep the world placement they
// were saved with. T = translate(p) · rotate(q) · scale(s), hence
// T⁻¹ = scale(1/s) · rotate(q*) · translate(−p). With a uniform scale or no
// rotation that is one transform with position −(1/s) ⊙ (q* p); otherwise
// no single translate · rotate · scale equals it, and two frames are nested:
// the outer holds 1/s alone, the inner q* and −(q* p).
// A zero scale component gives null components, which the document check
// refuses.
std::vector<Json> inverse_frames(const Json& root_transform) {
    const Json& position = member_or_null(root_transform, "position");
    const Json& rotation = member_or_null(root_transform, "rotation");
    const Json& scale = member_or_null(root_transform, "scale");
    const Vec3 p{component(position, 0, 0.0), component(position, 1, 0.0), component(position, 2, 0.0)};
    const Quat raw{component(rotation, 0, 0.0), component(rotation, 1, 0.0), component(rotation, 2, 0.0),
                   component(rotation, 3, 1.0)};
    const Vec3 s{component(scale, 0, 1.0), component(scale, 1, 1.0), component(scale, 2, 1.0)};
    const Quat unit = runtime_core::normalize_quaternion(raw);
    const Quat conjugate{-unit[0], -unit[1], -unit[2], unit[3]};
    const Vec3 inverse_scale{1.0 / s[0], 1.0 / s[1], 1.0 / s[2]};
    const Vec3 turned = rotate(conjugate, p);
    const Json conjugate_json = vector_json({-raw[0], -raw[1], -raw[2], raw[3]});
    const bool uniform = s[0] == s[1] && s[1] == s[2];
    const bool unrotated = unit[0] == 0.0 && unit[1] == 0.0 && unit[2] == 0.0;
    if (uniform || unrotated) {
        return {transform_json(vector_json({-inverse_scale[0] * turned[0], -inverse_scale[1] * turned[1],
                                            -inverse_scale[2] * turned[2]}),
                               conjugate_json, vector_json({inverse_scale[0], inverse_scale[1], inverse_scale[2]}))};
    }
    return {
        transform_json(vector_json({0.0, 0.0, 0.0}), vector_json({0.0, 0.0, 0.0, 1.0}),
                       vector_json({inverse_scale[0], inverse_scale[1], inverse_scale[2]})),
        transform_json(vector_json({-turned[0], -turned[1], -turned[2]}), conjugate_json, vector_json({1.0, 1.0, 1.0})),
    };
}

Json scene_frame(std::string id, std::string parent, std::string_view scene, Json transform) {
    Json frame = Json::object();
    frame["id"] = std::move(id);
    frame["kind"] = "group";
    frame["name"] = std::string(kSceneFrameName);
    frame["order"] = 0;
    frame["parent_id"] = std::move(parent);
    frame["scene_id"] = std::string(scene);
    frame["transform"] = std::move(transform);
    return frame;
}

// ---- Automations of the inserted scene ----

bool names_any(const Json& value, const IdSet& known) {
    if (known.empty()) return false;
    IdSet found;
    collect_references(value, known, found);
    return !found.empty();
}

void set_features(Json& merged) { merged["feature_declarations"] = document_features(merged); }

// One inserted automation as the tests leave it: with its scene condition,
// and whether something it needs is missing.
struct GateCandidate {
    std::string id;
    Json automation;
    bool dynamic = false;
    bool switched_off = false;  // by a dependency test, whatever the document check says
};

GateCandidate gate_candidate(const std::string& id, const Json& listed, const Json& scene_condition,
                             const Json& merged, const AuthoringIdIndex& index, const TextMap& id_map,
                             const IdSet& external_scenes, const IdSet& external_objects) {
    GateCandidate candidate{id, listed};
    Json& automation = candidate.automation;
    if (as_text(member_or_null(member_or_null(automation, "trigger"), "type")) !=
        std::optional<std::string_view>("manual.triggered")) {
        const Json& previous = member_or_null(automation, "condition");
        if (previous.is_null()) {
            automation["condition"] = scene_condition;
        } else {
            automation["condition"] = Json::object({{"all", Json::array({scene_condition, previous})}});
        }
    }

    bool unbound_scene = false;
    if (!external_scenes.empty()) {
        IdSet named;
        collect_references(automation, external_scenes, named);
        for (const std::string& scene : named) {
            if (!id_map.contains(scene)) unbound_scene = true;
        }
    }
    candidate.dynamic = is_dynamic_lua_automation(automation, index);
    bool external_object = names_any(automation, external_objects);
    if (!external_object && !external_objects.empty()) {
        IdSet named;
        collect_references(automation, index, named);
        const Json& scripts = member_or_null(merged, "lua_scripts");
        for (const std::string& reference : named) {
            const auto source =
                as_text(member_or_null(member_or_null(scripts, reference), "source")).value_or(std::string_view());
            for (const std::string& literal : lua_string_literals(source)) {
                if (external_objects.contains(literal)) external_object = true;
            }
            if (external_object) break;
        }
    }
    candidate.switched_off = unbound_scene || candidate.dynamic || external_object;
    return candidate;
}

// Each inserted automation reacts only to its own scene and runs only when
// nothing it needs is missing and the merged document accepts it, checked
// with the automations before it in their final form and those after it
// switched off; every other one is switched off with a warning.
//
// The document rules judge each automation on its own against the rest of
// the document (its entry, its references, its typed record, the features
// it needs). So once the document is accepted with every inserted
// automation switched off, each one-at-a-time check passes exactly when the
// automation is accepted on its own, and a check of a group of candidates
// stands for the checks of all its members: one check of every candidate
// on usually decides them all. When the document is refused even with all
// of them off, each automation is checked one at a time.
Json gate_automations(Json& copy, Json& merged, const AuthoringIdIndex& index, const TextMap& id_map,
                      const IdSet& external_scenes, const IdSet& external_objects, std::string_view new_scene_id,
                      const DocumentRules& rules, GatingPath path) {
    Json warnings = Json::array();
    const Json listed = member_or_null(copy, "automations");
    if (!listed.is_object() || listed.empty()) return warnings;
    Json& merged_automations = object_member(merged, "automations");
    Json& copy_automations = object_member(copy, "automations");
    for (const auto& [id, automation] : listed.items()) merged_automations[id] = disable_automation(automation, new_scene_id);
    // The merged document's feature declarations follow each change of an
    // automation; the tally gives the same names as a walk of the whole
    // document without making one per automation.
    scene_library_detail::AutomationFeatureTally features(merged);
    merged["feature_declarations"] = features.features();

    Json scene_condition = Json::object();
    scene_condition["type"] = "event.match";
    scene_condition["path"] = "_scene_id";
    scene_condition["op"] = "eq";
    scene_condition["value"] = std::string(new_scene_id);

    std::vector<GateCandidate> candidates;
    candidates.reserve(listed.size());
    for (const auto& [id, automation] : listed.items()) {
        candidates.push_back(
            gate_candidate(id, automation, scene_condition, merged, index, id_map, external_scenes, external_objects));
    }

    // Whether the merged document accepts the candidates at `group` on, every
    // other inserted automation standing as it is; they are switched off
    // again afterwards.
    const auto group_accepted = [&](const std::vector<std::size_t>& group) {
        for (std::size_t at : group) {
            merged_automations[candidates[at].id] = candidates[at].automation;
            features.set(candidates[at].id, candidates[at].automation);
        }
        merged["feature_declarations"] = features.features();
        const bool accepted = static_cast<bool>(rules.validate_world_document(merged));
        for (std::size_t at : group) {
            Json disabled = disable_automation(candidates[at].automation, new_scene_id);
            features.set(candidates[at].id, disabled);
            merged_automations[candidates[at].id] = std::move(disabled);
        }
        merged["feature_declarations"] = features.features();
        return accepted;
    };

    // decided[i]: 1 accepted, 0 refused by the document check; -1 left to
    // the one-at-a-time checks below.
    std::vector<int> decided(candidates.size(), -1);
    if (path == GatingPath::Shortcut && rules.validate_world_document(merged)) {
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!candidates[i].switched_off) open.push_back(i);
        }
        // With every inserted automation off accepted, a group of candidates
        // is accepted exactly when each of its members is. Halving the
        // refused groups finds the refused candidates with a few checks; a
        // bounded number of refused groups keeps the worst case near one
        // check per candidate.
        std::size_t refused_groups_left = 2 * std::bit_width(open.size()) + 2;
        std::vector<std::vector<std::size_t>> groups{open};
        bool whole = true;
        while (!groups.empty()) {
            std::vector<std::size_t> group = std::move(groups.back());
            groups.pop_back();
            if (group.empty()) continue;
            const bool accepted = group_accepted(group);
            const bool was_whole = whole;
            whole = false;
            if (accepted) {
                for (std::size_t at : group) decided[at] = 1;
                continue;
            }
            if (group.size() == 1) {
                decided[group.front()] = 0;
                continue;
            }
            if (!was_whole) {
                if (refused_groups_left == 0) continue;  // one at a time below
                --refused_groups_left;
            }
            const auto middle = group.begin() + static_cast<std::ptrdiff_t>(group.size() / 2);
            groups.emplace_back(middle, group.end());
            groups.emplace_back(group.begin(), middle);
        }
    }

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        GateCandidate& candidate = candidates[i];
        if (candidate.switched_off || decided[i] != -1) continue;
        // Checked with the automations before it in their final form and
        // those after it still switched off.
        merged_automations[candidate.id] = candidate.automation;
        features.set(candidate.id, candidate.automation);
        merged["feature_declarations"] = features.features();
        decided[i] = rules.validate_world_document(merged) ? 1 : 0;
        if (decided[i] == 0) {
            Json disabled = disable_automation(candidate.automation, new_scene_id);
            features.set(candidate.id, disabled);
            merged_automations[candidate.id] = std::move(disabled);
        }
    }

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        GateCandidate& candidate = candidates[i];
        const std::string& id = candidate.id;
        if (candidate.switched_off || decided[i] == 0) {
            Json disabled = disable_automation(candidate.automation, new_scene_id);
            const std::string label = automation_label(candidate.automation, id);
            warnings.push_back(candidate.dynamic
                                   ? automation_warning(kDynamicLuaEventCode,
                                                        fill_label(kInsertedDynamicLuaEventMessage, label), id)
                                   : automation_warning(kUnresolvedDependencyCode,
                                                        fill_label(kInsertedUnresolvedMessage, label), id));
            merged_automations[id] = disabled;
            copy_automations[id] = std::move(disabled);
        } else {
            merged_automations[id] = candidate.automation;
            copy_automations[id] = std::move(candidate.automation);
        }
    }
    return warnings;
}

// ---- Operations ----

// One "object.create" per object, parents first: at each step the smallest
// id whose parent is not waiting to be created.
std::expected<Json, DomainError> object_create_operations(const Json& objects) {
    std::unordered_map<std::string_view, std::vector<std::string_view>> children;
    std::set<std::string_view> ready;
    for (const auto& [id, object] : objects.items()) {
        const auto parent = as_text(member_or_null(object, "parent_id"));
        if (parent && objects.contains(*parent)) {
            children[*parent].push_back(id);
        } else {
            ready.insert(id);
        }
    }
    Json operations = Json::array();
    std::size_t emitted = 0;
    while (!ready.empty()) {
        const std::string_view id = *ready.begin();
        ready.erase(ready.begin());
        Json operation = Json::object();
        operation["type"] = "object.create";
        operation["object"] = objects.at(std::string(id));
        operations.push_back(std::move(operation));
        ++emitted;
        if (const auto found = children.find(id); found != children.end()) {
            ready.insert(found->second.begin(), found->second.end());
        }
    }
    if (emitted != objects.size()) {
        return std::unexpected(domain_error("INVALID_SCENE", "シーンの親子関係が循環しています"));
    }
    return operations;
}

IdSet text_elements(const Json& values) {
    IdSet out;
    if (!values.is_array()) return out;
    for (const Json& value : values) {
        if (auto text = as_text(value)) out.emplace(*text);
    }
    return out;
}

IdSet external_scene_ids_of(const Json& snapshot) {
    IdSet out;
    const Json& scenes = member_or_null(snapshot, "external_scenes");
    if (!scenes.is_array()) return out;
    for (const Json& scene : scenes) {
        if (auto id = as_text(member_or_null(scene, "id"))) out.emplace(*id);
    }
    return out;
}

}  // namespace

std::expected<Json, DomainError> scene_library_detail::insert_library_scene_with(
    const Json& snapshot, const Json& target, const Json& bindings, const DocumentRules& rules, const IdSource& fresh,
    GatingPath path) {
    if (auto ok = check_world_document(target, rules); !ok) return std::unexpected(ok.error());
    const Json& saved = member_or_null(snapshot, "document");
    if (auto ok = check_world_document(saved, rules); !ok) return std::unexpected(ok.error());
    auto scene_field = required_string_field(snapshot, "scene_id");
    if (!scene_field) return std::unexpected(scene_field.error());
    const std::string scene_id(*scene_field);
    const Json& saved_presets = member_or_null(saved, "scene_presets");
    if (!saved_presets.is_object() || saved_presets.size() != 1 || !saved_presets.contains(scene_id)) {
        return std::unexpected(domain_error("FORBIDDEN", "保存したシーンの構成が不正です"));
    }
    if (!bindings.is_null() && !bindings.is_object()) {
        return std::unexpected(domain_error("FORBIDDEN", "シーンの接続先はIDの辞書で指定してください"));
    }
    const IdSet external_scenes = external_scene_ids_of(snapshot);
    const Json& target_presets = member_or_null(target, "scene_presets");
    if (bindings.is_object()) {
        for (const auto& [external, bound] : bindings.items()) {
            const auto bound_id = as_text(bound);
            if (!external_scenes.contains(external) || !bound_id ||
                !member_or_null(target_presets, *bound_id).is_object()) {
                return std::unexpected(domain_error("FORBIDDEN", "接続先のシーンがありません"));
            }
        }
    }
    const Json& automation_sources = member_or_null(snapshot, "automation_sources");

    std::string new_scene_id;
    const TextMap id_map = build_id_map(saved, automation_sources, bindings, scene_id, fresh, new_scene_id);

    Json copy = saved;
    validation::copy_used_model_lod_sets(saved, copy);
    if (automation_sources.is_object()) {
        for (const auto& [id, source] : automation_sources.items()) {
            const Json& present = member_or_null(member_or_null(copy, "automations"), id);
            if (!present.is_object() || !source.is_object()) {
                return std::unexpected(domain_error("FORBIDDEN", "保存した仕掛けの構成が不正です"));
            }
            copy["automations"][id] = source;
        }
    }
    scope_names_to_scene(copy, new_scene_id, fresh);
    renew_collections(copy, id_map);

    // Under the target's root, through frames that undo its placement.
    // Both roots are guaranteed by the document checks above; rules that
    // let a document without one through get a refusal, not a crash.
    const auto saved_root = as_text(member_or_null(saved, "root_object_id"));
    const auto renamed_root = saved_root ? id_map.find(*saved_root) : id_map.end();
    if (renamed_root == id_map.end()) return std::unexpected(domain_error("FORBIDDEN", "保存したシーンの構成が不正です"));
    const auto target_root_id = as_text(member_or_null(target, "root_object_id"));
    if (!target_root_id) return std::unexpected(DomainError{"invalid_document", "root_object_idが必要です"});
    const std::string new_root = renamed_root->second;
    const std::string target_root(*target_root_id);
    Json& copy_objects = copy["objects"];
    for (auto& [id, object] : copy_objects.items()) object["scene_id"] = new_scene_id;
    std::string parent = target_root;
    const Json& target_root_transform = member_or_null(member_or_null(member_or_null(target, "objects"), target_root),
                                                       "transform");
    std::vector<Json> frames = inverse_frames(target_root_transform);
    if (!(frames.size() == 1 && is_identity(frames.front()))) {
        for (Json& transform : frames) {
            std::string frame_id = fresh(kFramePrefix);
            copy_objects[frame_id] = scene_frame(frame_id, parent, new_scene_id, std::move(transform));
            parent = std::move(frame_id);
        }
    }
    copy_objects[new_root]["parent_id"] = parent;

    double highest = 0.0;
    if (target_presets.is_object()) {
        for (const auto& [id, preset] : target_presets.items()) {
            const Json& order = member_or_null(preset, "order");
            if (order.is_number() && order.get<double>() > highest) highest = order.get<double>();
        }
    }
    copy["scene_presets"][new_scene_id]["order"] = highest + 1.0;

    Json merged = target;
    for (std::string_view collection : kAuthoringCollections) {
        Json& into = object_member(merged, collection);
        for (const auto& [id, entry] : copy[std::string(collection)].items()) into[id] = entry;
    }

    Json lod_operations = Json::array();
    if (Json* copy_sets = find_member(copy, "model_lod_sets"); copy_sets != nullptr && copy_sets->is_object()) {
        for (auto it = copy_sets->begin(); it != copy_sets->end();) {
            const Json* existing = find_member(member_or_null(merged, "model_lod_sets"), it.key());
            if (existing != nullptr) {
                if (json_equal(*existing, it.value())) {
                    ++it;
                } else {
                    it = copy_sets->erase(it);
                }
                continue;
            }
            object_member(merged, "model_lod_sets")[it.key()] = it.value();
            Json operation = Json::object();
            operation["type"] = "document.set_model_lod";
            operation["base_asset_id"] = it.key();
            operation["levels"] = it.value();
            lod_operations.push_back(std::move(operation));
            ++it;
        }
    }

    auto merged_index = index_authoring_ids(merged);
    if (!merged_index) return std::unexpected(merged_index.error());
    Json warnings = gate_automations(copy, merged, *merged_index, id_map, external_scenes,
                                     text_elements(member_or_null(snapshot, "external_object_ids")), new_scene_id,
                                     rules, path);

    IdSet used_assets;
    collect_snapshot_asset_ids(copy, used_assets);
    collect_snapshot_asset_ids(automation_sources, used_assets);
    if (const Json& saved_refs = member_or_null(saved, "asset_refs"); saved_refs.is_object()) {
        for (const auto& [asset_id, reference] : saved_refs.items()) {
            if (!used_assets.contains(asset_id)) continue;
            const Json* existing = find_member(member_or_null(merged, "asset_refs"), asset_id);
            if (existing != nullptr && !existing->is_null()) continue;
            object_member(merged, "asset_refs")[asset_id] = reference;
        }
    }

    set_features(merged);
    if (auto ok = check_world_document(merged, rules); !ok) return std::unexpected(ok.error());

    auto operations = object_create_operations(copy["objects"]);
    if (!operations) return std::unexpected(operations.error());
    for (std::string_view collection : kAuthoringCollections) {
        if (collection == "objects") continue;
        for (const auto& [id, entry] : copy[std::string(collection)].items()) {
            Json operation = Json::object();
            operation["type"] = "collection.upsert";
            operation["collection"] = std::string(collection);
            operation["entity"] = entry;
            operations->push_back(std::move(operation));
        }
    }
    for (Json& operation : lod_operations) operations->push_back(std::move(operation));

    Json id_map_json = Json::object();
    for (const auto& [old_id, new_id] : id_map) id_map_json[old_id] = new_id;
    Json result = Json::object();
    result["document"] = std::move(merged);  // no marker here: the insert's answer, built here
    result["id_map"] = std::move(id_map_json);
    result["operations"] = std::move(*operations);
    result["scene_id"] = new_scene_id;
    result["warnings"] = std::move(warnings);
    return result;
}

std::expected<Json, DomainError> insert_library_scene(const Json& snapshot, const Json& target, const Json& bindings,
                                                      const DocumentRules& rules) {
    return scene_library_detail::insert_library_scene_with(
        snapshot, target, bindings, rules, [](std::string_view prefix) { return new_prefixed_id(prefix); },
        GatingPath::Shortcut);
}

}  // namespace corvalen::domain
