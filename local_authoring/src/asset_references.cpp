// The kinds of the assets a world document names: backgrounds and textures
// need images, placed models and level-of-detail sets need checked models.
// Unknown image ids pass (whether an asset exists is decided elsewhere);
// unknown model ids fail, and so do the project's models whose upload was
// not checked or was refused.

#include <algorithm>
#include <array>
#include <cmath>

#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/validation/asset_refs.h"
#include "json_members.h"
#include "text_format.h"
#include "corvalen/validation/timeline.h"

namespace corvalen::local_authoring {
namespace {

using detail::find_member;
using detail::member_or_null;

// Longest panorama asset id, in UTF-8 bytes: the longest asset id there is.
constexpr std::size_t kMaxPanoramaIdBytes = 200;
// Applies in both directions, as the absolute value is compared.
constexpr double kMaxPanoramaRotationDeg = 360.0;
constexpr double kMaxPanoramaIntensity = 10.0;

// Parameters of a material that must name images, whatever its preset.
constexpr std::array<std::string_view, 9> kPbrTextureKeys = {
    "base_color_asset_id", "normal_asset_id",   "height_asset_id",   "roughness_asset_id",   "metalness_asset_id",
    "ao_asset_id",         "emissive_asset_id", "alpha_asset_id",    "environment_asset_id",
};

// Copies the message into the error, so that the result does not depend on the caller's text.
std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

// Null for an unknown id. Otherwise the pointer leads into the lookup itself and is good only
// while that entry stays in place.
const Json* find_asset(const AssetLookup& assets, std::string_view id) {
    const auto it = assets.find(id);
    return it == assets.end() ? nullptr : &it->second;
}

// An id of an image reference that the lookup knows with another kind.
bool names_non_image(const AssetLookup& assets, const std::string& id) {
    return validation::asset_kind_not_image(find_asset(assets, id));
}

// The states of a record whose asset passed its check: on the disk, or
// listed without its file.
constexpr std::array<std::string_view, 2> kCheckedStates = {"ready", "missing"};

// A record without a status text counts as checked; only a status outside the list marks a model
// as unchecked.
bool checked(const Json& record) {
    const std::string* status = detail::text_member(record, "status");
    return status == nullptr || std::find(kCheckedStates.begin(), kCheckedStates.end(), *status) != kCheckedStates.end();
}

// True only for a known record that is an object and whose kind is among `kinds`. Unlike the image
// check, an unknown id fails here. The status matters only when the caller asks for unchecked
// models to be refused.
bool has_kind(const AssetLookup& assets, std::string_view id, std::initializer_list<std::string_view> kinds,
              UncheckedModels unchecked) {
    const Json* record = find_asset(assets, id);
    if (record == nullptr || !record->is_object()) return false;
    if (unchecked == UncheckedModels::Refused && !checked(*record)) return false;
    const std::string* kind = detail::text_member(*record, "kind");
    if (kind == nullptr) return false;
    for (const auto k : kinds) {
        if (*kind == k) return true;
    }
    return false;
}

// Rotation and intensity are optional but make sense only with a panorama, so they are
// range-checked when there is one and refused when there is none.
ReferenceCheck check_scene_background(const Json& environment, const AssetLookup& assets) {
    if (const Json* id = find_member(environment, "panorama_asset_id")) {
        if (!id->is_string() || id->get_ref<const std::string&>().empty() ||
            id->get_ref<const std::string&>().size() > kMaxPanoramaIdBytes) {
            return refuse("パノラマ背景には有効な画像素材IDを指定してください");
        }
        if (names_non_image(assets, id->get_ref<const std::string&>())) {
            return refuse("パノラマ背景には画像素材を選択してください");
        }
        if (const Json* rotation = find_member(environment, "panorama_rotation_deg")) {
            // The comparison is negated so that a NaN, for which every comparison is false, is
            // refused as well. -360 passes, 360.5 does not.
            if (!rotation->is_number() || !(std::abs(rotation->get<double>()) <= kMaxPanoramaRotationDeg)) {
                return refuse("パノラマ背景の向きは-360〜360度で指定してください");
            }
        }
        if (const Json* intensity = find_member(environment, "panorama_intensity")) {
            if (!intensity->is_number() || !(intensity->get<double>() >= 0.0) ||
                !(intensity->get<double>() <= kMaxPanoramaIntensity)) {
                return refuse("パノラマ背景の明るさは0以上10以下で指定してください");
            }
        }
        return {};
    }
    // The presence of the key is enough to refuse, whatever its value, even null.
    if (environment.contains("panorama_rotation_deg") || environment.contains("panorama_intensity")) {
        return refuse("パノラマ背景の向きや明るさを指定するには画像が必要です");
    }
    return {};
}

// A placed object or a scene's partial override of one.
ReferenceCheck check_placed_item(const Json& item, const AssetLookup& assets, UncheckedModels unchecked) {
    // An item without a model id skips the model check and goes straight to its material, so an
    // override that changes only the material is still checked.
    const Json& components = member_or_null(item, "components");
    if (const std::string* model = detail::text_member(member_or_null(components, "model"), "asset_id")) {
        // Avatar models may be placed as objects, while level-of-detail sets accept the kind
        // "model" alone.
        if (!has_kind(assets, *model, {"model", "avatar_model"}, unchecked)) {
            return refuse("配置モデルには検証済みのGLB/glTFまたはVRM 1.0素材を選択してください。");
        }
    }
    return check_material_assets(member_or_null(components, "material"), assets);
}

// Looks only at actions of type "object.set_material", whose material follows the same rules as
// that of a placed object. The first refusal ends the search.
ReferenceCheck check_automation_materials(const Json& automation, const AssetLookup& assets) {
    const Json& actions = member_or_null(automation, "actions");
    if (!actions.is_array()) return {};
    for (const Json& action : actions) {
        // On success this yields pointers to the actions to inspect, which is how a set_material
        // action inside a timeline gets its material checked.
        auto listed = validation::validate_timeline(action);
        // A timeline the rules refuse is looked at as the one action it is.
        const std::vector<const Json*> inspected = listed ? std::move(*listed) : std::vector<const Json*>{&action};
        for (const Json* each : inspected) {
            if (!detail::is_text_equal(member_or_null(*each, "type"), "object.set_material")) continue;
            if (auto ok = check_material_assets(member_or_null(*each, "material"), assets); !ok) return ok;
        }
    }
    return {};
}

}  // namespace

// Refuses only textures the lookup knows under a kind other than image; unknown ids pass. A
// material without parameters has nothing to check.
ReferenceCheck check_material_assets(const Json& material, const AssetLookup& assets) {
    const Json* parameters = find_member(material, "parameters");
    if (parameters == nullptr) return {};
    // "texture_asset_id" is looked at for this preset alone; under other presets it is ignored.
    // The PBR keys below are checked for this preset too.
    if (detail::is_text_equal(member_or_null(material, "preset"), "interior_mapping")) {
        if (const std::string* texture = detail::text_member(*parameters, "texture_asset_id")) {
            if (names_non_image(assets, *texture)) return refuse("奥行き背景には画像素材を選択してください。");
        }
    }
    for (const auto key : kPbrTextureKeys) {
        const std::string* texture = detail::text_member(*parameters, key);
        if (texture != nullptr && names_non_image(assets, *texture)) {
            return refuse("PBRテクスチャには画像素材を選択してください。");
        }
    }
    return {};
}

// Returns true for a set that must be refused, the reverse of the ReferenceCheck functions. With a
// base of kind "model" and levels naming "m2", the set is invalid if "m2" is unknown or an image,
// for example.
bool model_lod_set_invalid(std::string_view base_asset_id, const Json& levels, const AssetLookup& assets,
                           UncheckedModels unchecked) {
    if (!has_kind(assets, base_asset_id, {"model"}, unchecked)) return true;
    // The shape of the levels is not judged here: a value that is no array passes, as does a level
    // without an asset id in the loop below.
    if (!levels.is_array()) return false;
    for (const Json& level : levels) {
        const std::string* id = detail::text_member(level, "asset_id");
        if (id != nullptr && !has_kind(assets, *id, {"model"}, unchecked)) return true;
    }
    return false;
}

// The first refusal is returned, so the order of the passes decides which message the author sees:
// scene backgrounds, level-of-detail sets, objects, scene overrides, automations. A document with
// both a bad panorama and a bad placed model reports the panorama. Sections that are not objects
// are passed over.
ReferenceCheck check_document_asset_kinds(const Json& value, const AssetLookup& assets, UncheckedModels unchecked) {
    if (!value.is_object()) return {};
    const Json& presets = member_or_null(value, "scene_presets");
    if (presets.is_object()) {
        for (const auto& [id, preset] : presets.items()) {
            const Json& environment = member_or_null(preset, "environment");
            if (!environment.is_object()) continue;
            if (auto ok = check_scene_background(environment, assets); !ok) return ok;
        }
    }
    if (const Json& sets = member_or_null(value, "model_lod_sets"); sets.is_object()) {
        // The key of each member is the base model's id and its value the list of levels.
        for (const auto& [base, levels] : sets.items()) {
            if (model_lod_set_invalid(base, levels, assets, unchecked)) {
                return refuse("距離別モデルには検証済みのGLB/glTFモデル素材を選択してください。");
            }
        }
    }
    if (const Json& objects = member_or_null(value, "objects"); objects.is_object()) {
        for (const auto& [id, object] : objects.items()) {
            if (auto ok = check_placed_item(object, assets, unchecked); !ok) return ok;
        }
    }
    // A second walk over the presets, after the objects, so a bad object is reported before a bad
    // override of one.
    if (presets.is_object()) {
        for (const auto& [id, preset] : presets.items()) {
            const Json& overrides = member_or_null(preset, "object_overrides");
            if (!overrides.is_object()) continue;
            for (const auto& [object_id, item] : overrides.items()) {
                if (auto ok = check_placed_item(item, assets, unchecked); !ok) return ok;
            }
        }
    }
    if (const Json& automations = member_or_null(value, "automations"); automations.is_object()) {
        for (const auto& [id, automation] : automations.items()) {
            if (auto ok = check_automation_materials(automation, assets); !ok) return ok;
        }
    }
    return {};
}

// Checks against the project's own asset records; the caller decides whether unchecked models are
// refused.
ReferenceCheck check_document_assets(const Json& value, const ProjectState& state, UncheckedModels unchecked) {
    return check_document_asset_kinds(value, state.assets, unchecked);
}

// Asks only whether the assets used by the handouts exist in the project, not what kind they are.
// The ids of all handouts are gathered first, and the first one not found is named in a
// "missing_asset" error.
std::expected<void, LocalApiError> check_handout_assets(const Json& document, const ProjectState& state) {
    const Json& handouts = member_or_null(document, "handouts");
    if (!handouts.is_object()) return {};
    validation::AssetIdSet ids;
    for (const auto& [id, handout] : handouts.items()) {
        // InUse restricts the scan to what the handout uses, as the validation library defines it.
        validation::collect_asset_ids(handout, ids, validation::AssetScanMode::InUse);
    }
    for (const auto& id : ids) {
        if (!state.assets.contains(id)) {
            return std::unexpected(api_error("missing_asset", detail::format("参照素材「{}」がありません。", id)));
        }
    }
    return {};
}

// Uses the archive's listing in place of project records and leaves the treatment of unchecked
// models to the declared default.
ReferenceCheck check_archive_document_assets(const Json& value, const AssetLookup& listing) {
    return check_document_asset_kinds(value, listing);
}

}  // namespace corvalen::local_authoring
