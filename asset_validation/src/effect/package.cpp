/*
 * Validates a whole effect package and builds the JSON that describes it.
 * validate_effect_package_with reads the archive, checks the general manifest fields, and hands
 * the renderer's own fields to check_references. That function resolves each file through
 * resolve_effect_reference, which also records the name in a shared set. The set is compared with
 * the archive at the end, so any new kind of reference must be recorded there too. The expansion
 * budget and decoded total pass by reference through all steps and end up in the result.
 */
#include "effect/package.h"

#include "corvalen/asset_validation/effect.h"
#include "corvalen/protocol/utf8.h"
#include "effect/effekseer.h"

namespace corvalen::asset_validation::effect {
namespace {

AssetError package_fail(std::string_view text) { return effect_package_error(text); }

// Absent keys and non-objects both give nullptr, but a key whose value is JSON null gives a valid
// pointer. A null member therefore counts as present and has to pass the type checks.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Compares without regard to ASCII case and independently of the locale, so "Fire.EFKPKG" passes.
bool ends_with_efkpkg(std::string_view name) {
    constexpr std::string_view suffix = ".efkpkg";
    if (name.size() < suffix.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != suffix[i]) {
            return false;
        }
    }
    return true;
}

bool is_integer_in(const Json& value, std::uint64_t min, std::uint64_t max) {
    // Unsigned and signed values are read separately so that neither is converted before its range
    // is known. A number written as 1.0 is a float and fails even where 1 is allowed.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n >= min && n <= max;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // The sign is tested before the casts, since -1 would turn into a huge unsigned value.
        return n >= 0 && static_cast<std::uint64_t>(n) >= min && static_cast<std::uint64_t>(n) <= max;
    }
    return false;
}

// The renderer-specific references; fills `texture_names` for "glsl".
std::expected<void, AssetError> check_references(const Json& manifest, const EffectArchive& archive,
                                                 NameSet& referenced, NameSet& texture_names,
                                                 std::uint64_t& budget, std::uint64_t& decoded_total,
                                                 ImageCheck check_image) {
    const Json* target = member(manifest, "target");
    const Json* renderer = member(manifest, "renderer");
    const bool screen = target != nullptr && target->is_string() && *target == "screen";
    const bool world = target != nullptr && target->is_string() && *target == "world";
    const std::string kind =
        renderer != nullptr && renderer->is_string() ? renderer->get<std::string>() : std::string();
    // Three pairs pass: screen with image, screen with glsl, and world with effekseer. Success
    // also proves that both members exist and are strings, which the caller relies on when it
    // copies them into the result.
    const bool valid_pair = (screen && (kind == "image" || kind == "glsl")) || (world && kind == "effekseer");
    if (!valid_pair) {
        return std::unexpected(package_fail("画面効果はimage/glsl、空間効果はeffekseerにしてください。"));
    }
    auto has = [&](std::string_view key) { return member(manifest, key) != nullptr; };

    if (kind == "effekseer") {
        // `parameters` is not refused here; validate_effect_parameters checks it later for this
        // renderer as well.
        if (has("image") || has("fragment_shader") || has("textures")) {
            return std::unexpected(package_fail("空間効果にはeffectだけを指定してください。"));
        }
        auto effect = resolve_effect_reference(member(manifest, "effect"), archive, referenced);
        if (!effect) {
            return std::unexpected(effect.error());
        }
        if (!ends_with_efkpkg(effect->name)) {
            return std::unexpected(package_fail("自己完結した.efkpkgを指定してください。"));
        }
        // The nested archive draws on what the outer one left of the budget, so nesting does not
        // buy a second allowance.
        return validate_effekseer_package(effect->bytes, budget, decoded_total, check_image);
    }

    if (kind == "glsl") {
        if (has("image") || has("effect")) {
            return std::unexpected(package_fail("シェーダー効果の参照項目が不正です。"));
        }
        auto shader = resolve_effect_reference(member(manifest, "fragment_shader"), archive, referenced);
        if (!shader) {
            return std::unexpected(shader.error());
        }
        if (auto checked = validate_effect_shader(shader->bytes); !checked) {
            return checked;
        }
        const Json* textures = member(manifest, "textures");
        // A shader without textures is complete, and `texture_names` then stays empty.
        if (textures == nullptr) {
            return {};
        }
        if (!textures->is_object() || textures->size() > kMaxEffectTextures) {
            return std::unexpected(package_fail("テクスチャは8件以内にしてください。"));
        }
        for (const auto& [name, reference] : textures->items()) {
            if (!is_uniform_name(name)) {
                return std::unexpected(package_fail("テクスチャ名はu_で始めてください。"));
            }
            // These names are kept for validate_effect_parameters, because a parameter and a
            // texture may not share a uniform name.
            texture_names.insert(name);
            auto texture = resolve_effect_reference(&reference, archive, referenced);
            if (!texture) {
                return std::unexpected(texture.error());
            }
            // Two names may point to the same file. It is recorded as referenced once, but its
            // decoded size is added for each name, so u_a and u_b on one 10 MiB image count as 20
            // MiB.
            if (auto checked = validate_effect_textures(texture->name, texture->bytes, decoded_total, check_image);
                !checked) {
                return checked;
            }
        }
        return {};
    }

    // "image"
    const Json* parameters = member(manifest, "parameters");
    // An empty `parameters` object is tolerated for images; a filled one, or a value of another
    // type, is refused.
    if (has("fragment_shader") || has("effect") || has("textures") ||
        (parameters != nullptr && !(parameters->is_object() && parameters->empty()))) {
        return std::unexpected(package_fail("画像効果にはimageだけを指定してください。"));
    }
    auto image = resolve_effect_reference(member(manifest, "image"), archive, referenced);
    if (!image) {
        return std::unexpected(image.error());
    }
    return validate_effect_textures(image->name, image->bytes, decoded_total, check_image);
}

}  // namespace

std::expected<ResolvedEntry, AssetError> resolve_effect_reference(const Json* reference,
                                                                  const EffectArchive& archive,
                                                                  NameSet& referenced_files) {
    if (reference == nullptr || !reference->is_string() ||
        !is_safe_package_path(reference->get_ref<const std::string&>())) {
        return std::unexpected(package_fail("素材の参照先には相対パスを指定してください。"));
    }
    const auto entry = archive.find(reference->get_ref<const std::string&>());
    if (entry == archive.end()) {
        return std::unexpected(package_fail("参照されるファイルが同梱されていません。"));
    }
    // Recording happens only after the lookup succeeds, so the set holds names that exist in the
    // archive.
    referenced_files.insert(entry->first);
    // The result refers to the archive's own key and bytes without copying the bytes, so the
    // archive must outlive it.
    return ResolvedEntry{entry->first, entry->second};
}

std::expected<Json, AssetError> validate_effect_package_with(ByteView bytes, ImageCheck check_image) {
    // Keeps the starting amount known: the difference at the end is what the outer and any nested
    // archive used up.
    std::uint64_t budget = kEffectExpansionBudget;
    auto archive = read_effect_zip(bytes, budget);
    if (!archive) {
        return std::unexpected(archive.error());
    }
    const auto manifest_entry = archive->find("manifest.json");
    if (manifest_entry == archive->end() || manifest_entry->second.size() > kMaxManifestBytes) {
        return std::unexpected(package_fail("64KiB以内のmanifest.jsonが必要です。"));
    }
    auto parsed = parse_json_value(as_text(manifest_entry->second));
    if (!parsed) {
        return std::unexpected(package_fail("manifest.jsonが不正です。"));
    }
    const Json& manifest = *parsed;
    // This also establishes that the manifest is an object, which the indexing further down
    // depends on.
    if (auto keys = check_allowed_keys(manifest, {"format", "version", "target", "renderer", "name",
                                                  "default_duration_ms", "image", "fragment_shader", "textures",
                                                  "effect", "parameters"});
        !keys) {
        return std::unexpected(keys.error());
    }
    const Json* format = member(manifest, "format");
    const Json* version = member(manifest, "version");
    if (format == nullptr || !format->is_string() || *format != "corvalen-effect" || version == nullptr ||
        !is_integer_in(*version, 1, 1)) {
        return std::unexpected(package_fail("対応形式はcorvalen-effectのバージョン1です。"));
    }
    const Json* name = member(manifest, "name");
    // The length is counted in bytes, not characters: 66 kana of three bytes each take 198 and
    // fit, 67 do not.
    if (name != nullptr && (!name->is_string() || name->get_ref<const std::string&>().empty() ||
                            name->get_ref<const std::string&>().size() > kMaxEffectNameBytes)) {
        return std::unexpected(package_fail("名前は1〜200バイトで指定してください。"));
    }
    const Json* duration = member(manifest, "default_duration_ms");
    if (duration != nullptr && !is_integer_in(*duration, 1, kMaxDefaultDurationMs)) {
        return std::unexpected(package_fail("再生時間は1ミリ秒〜24時間で指定してください。"));
    }

    // The manifest and the licence are the two entries that need no reference, so they enter the
    // set by hand. A licence is optional, but one that is present must meet its limits.
    NameSet referenced{"manifest.json"};
    if (const auto license = archive->find("LICENSE.txt"); license != archive->end()) {
        if (license->second.size() > kMaxLicenseBytes || !is_valid_utf8(as_text(license->second))) {
            return std::unexpected(package_fail("LICENSE.txtは64KiB以内のUTF-8にしてください。"));
        }
        referenced.insert("LICENSE.txt");
    }

    NameSet texture_names;
    std::uint64_t decoded_total = 0;
    if (auto checked =
            check_references(manifest, *archive, referenced, texture_names, budget, decoded_total, check_image);
        !checked) {
        return std::unexpected(checked.error());
    }
    // Has to follow check_references, which fills `texture_names`; run earlier, a clash between a
    // parameter and a texture would go undetected.
    auto parameters = validate_effect_parameters(manifest, texture_names);
    if (!parameters) {
        return std::unexpected(parameters.error());
    }
    // Runs once all references are recorded. An extra readme.txt that the manifest does not point
    // to fails the package. Files inside a nested package are not in this archive and are matched
    // against their own metafile.
    for (const auto& [entry_name, entry_bytes] : *archive) {
        if (!referenced.contains(entry_name)) {
            return std::unexpected(package_fail("manifest.jsonに指定していないファイルが含まれています。"));
        }
    }

    Json effect = Json::object();
    effect["target"] = manifest["target"];
    effect["renderer"] = manifest["renderer"];
    effect["parameters"] = std::move(*parameters);
    // Optional members are copied only when given, so the result omits them instead of carrying
    // null.
    if (name != nullptr) {
        effect["name"] = *name;
    }
    if (duration != nullptr) {
        effect["default_duration_ms"] = *duration;
    }
    Json result = Json::object();
    result["mime_type"] = std::string(kEffectMimeType);
    result["effect"] = std::move(effect);
    result["expanded_bytes"] = kEffectExpansionBudget - budget;
    result["decoded_texture_bytes"] = decoded_total;
    return result;
}

}  // namespace corvalen::asset_validation::effect
