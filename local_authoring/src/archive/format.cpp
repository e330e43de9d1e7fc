// The rules export and import share: the world package, the needed-asset
// closure and the asset entries of manifest.json.

#include <map>

#include "../text_format.h"
#include "archive_internal.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/utf8.h"
#include "corvalen/validation/asset_kinds.h"
#include "corvalen/validation/asset_refs.h"

namespace corvalen::local_authoring {
namespace {

using detail::format;

// Returns null both for a missing key and for a value that isn't an object, so lookups can be
// chained without type checks. A key holding JSON null gives a non-null pointer; present() treats
// the two alike. The pointer refers into `value` and is valid only while that is unchanged.
const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

bool present(const Json* value) { return value != nullptr && !value->is_null(); }

// Measures bytes, not characters: 67 characters of three bytes each make 201 bytes and fail a
// limit of 200.
bool is_string_of_bytes(const Json* value, std::size_t min, std::size_t max) {
    if (value == nullptr || !value->is_string()) return false;
    const auto size = value->get_ref<const std::string&>().size();
    return size >= min && size <= max;
}

// A text without control characters of at most `max_chars` characters.
bool is_plain_text(const Json* value, std::size_t max_chars) {
    // Malformed UTF-8 fails as well. An empty string passes, so callers that need visible text
    // test for that themselves. A true result also proves that the pointer is a non-null string,
    // which callers rely on when they dereference it.
    if (value == nullptr || !value->is_string()) return false;
    const auto chars = archive_detail::decode_chars(value->get_ref<const std::string&>());
    if (!chars || chars->size() > max_chars) return false;
    for (char32_t c : *chars) {
        if (archive_detail::is_control_char(c)) return false;
    }
    return true;
}

bool is_ascii_setting_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '-';
}

constexpr std::string_view kAvatarSetMessage =
    "アバターセットを使用するデータのZIP移送にはまだ対応していません。単体モデルへ変更してから書き出してください。";

}  // namespace

namespace archive_detail {

// Gives nothing for the whole text if any sequence is malformed, and an empty string for empty
// text. The inner loop reads text[i + k] without a bounds check and so relies on
// utf8_sequence_length returning only lengths that fit.
std::optional<std::u32string> decode_chars(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) return std::nullopt;
        const auto lead = static_cast<unsigned char>(text[i]);
        // The mask keeps the payload bits of the lead byte. For C3 A9, len is 2 and the mask 0x1F,
        // leaving 3; shifting by 6 and adding 0x29 gives U+00E9.
        char32_t cp = len == 1 ? lead : (lead & (0x7F >> len));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Includes the ideographic space U+3000 but not the zero-width space U+200B. Tab, line breaks and
// U+0085 count as control characters too: trimming drops them at the ends of a text, while
// is_plain_text rejects them inside it.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Counts the bytes that don't continue a sequence, so a text of two three-byte characters gives 2.
// It doesn't validate and can't fail, unlike decode_chars.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Text made only of spaces gives an empty string, which callers use as their test for blank names.
// Malformed bytes stop the trimming on their side and are kept.
std::string trim_unicode(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    // Walk whole sequences so that a character is never split.
    while (first < last) {
        const std::size_t len = utf8_sequence_length(text, first);
        if (len == 0) break;
        auto one = decode_chars(text.substr(first, len));
        if (!one || one->empty() || !is_unicode_space((*one)[0])) break;
        first += len;
    }
    while (last > first) {
        // Steps back over continuation bytes to the lead byte. For U+3000, stored as E3 80 80, it
        // moves from the last 80 to E3 and then tests all three bytes as one character.
        std::size_t start = last - 1;
        while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto one = decode_chars(text.substr(start, last - start));
        if (!one || one->size() != 1 || !is_unicode_space((*one)[0])) break;
        last = start;
    }
    return std::string(text.substr(first, last - first));
}

LocalApiError archive_error(std::string_view message) { return api_error("invalid_archive", message); }

}  // namespace archive_detail

using archive_detail::archive_error;

// Pads to at least four digits and never shortens: index 7 with "png" gives "assets/0007.png", and
// 12345 keeps its five digits.
std::string archive_asset_entry_name(std::size_t index, std::string_view extension) {
    std::string number = std::to_string(index);
    if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
    return format("assets/{}.{}", number, extension);
}

// Meant for messages, so it never fails: a usable name comes first, then the id, then a fixed
// text. The name is returned untrimmed; trimming only decides whether it is blank.
std::string asset_label(const Json& record) {
    const Json* name = member(record, "name");
    if (is_plain_text(name, 200) && !archive_detail::trim_unicode(name->get_ref<const std::string&>()).empty()) {
        return name->get<std::string>();
    }
    const Json* id = member(record, "id");
    if (is_string_of_bytes(id, 1, 200)) return id->get<std::string>();
    return "不明";
}

// Uses an error code of its own, so callers can tell this unsupported case from a damaged archive.
std::expected<void, LocalApiError> reject_avatar_set_export(const Json& document) {
    validation::AssetIdSet ids;
    validation::collect_avatar_set_ids(document, ids);
    if (!ids.empty()) return std::unexpected(api_error("avatar_set_export_unsupported", kAvatarSetMessage));
    return {};
}

// Builds a new object from the members it knows, so any other member of the package is dropped
// without an error. The document itself is copied unchanged after its checks.
std::expected<Json, LocalApiError> normalize_world_package(const Json& package) {
    const Json* kind = member(package, "kind");
    const Json* schema = member(package, "schema_version");
    const Json* document = member(package, "document");
    const Json* assets = member(package, "assets");
    // Comparing JSON values of different types gives unequal, so a `kind` that isn't a string
    // fails here without a type check. `assets` may be missing or null, but any other value is
    // refused, even an empty array.
    if (kind == nullptr || *kind != "world" || schema == nullptr || *schema != kArchiveSchemaVersion ||
        document == nullptr || !document->is_object() || present(assets)) {
        return std::unexpected(archive_error("WorldDocumentをdocumentに入れたworldパッケージが必要です。"));
    }
    const Json* name = member(package, "name");
    if (name == nullptr || !name->is_string()) return std::unexpected(archive_error("ワールド名が必要です。"));
    // Trimmed before it is measured, so spaces around the name don't count towards the 120
    // characters, and a line break at either end is removed instead of refused.
    const std::string trimmed = archive_detail::trim_unicode(name->get_ref<const std::string&>());
    const Json trimmed_json = trimmed;
    if (trimmed.empty() || !is_plain_text(&trimmed_json, 120)) {
        return std::unexpected(archive_error("ワールド名は制御文字を含まない1〜120文字にしてください。"));
    }
    const Json* settings_member = member(package, "settings");
    // Defaults apply only when the member is missing. An explicit null is kept and then refused,
    // because it isn't an object.
    const Json settings = settings_member == nullptr ? default_world_settings() : *settings_member;
    if (!settings.is_object()) return std::unexpected(archive_error("ワールド設定が不正です。"));
    // Exactly one member is allowed and it must be dice_system: an extra key fails on the size, a
    // different key on the lookup. The characters are read only once `dice` is known to be a
    // string.
    bool settings_ok = settings.size() == 1;
    if (settings_ok) {
        const Json* dice = member(settings, "dice_system");
        settings_ok = is_string_of_bytes(dice, 1, 128);
        if (settings_ok) {
            for (char c : dice->get_ref<const std::string&>()) settings_ok = settings_ok && is_ascii_setting_char(c);
        }
    }
    if (!settings_ok) {
        return std::unexpected(
            archive_error("判定システムは1〜128文字のASCII英数字・._:-で指定してください。"));
    }
    if (auto checked = parse_and_check_world_document(*document); !checked) return std::unexpected(checked.error());
    if (auto avatar = reject_avatar_set_export(*document); !avatar) return std::unexpected(avatar.error());

    Json out = Json::object();
    out["kind"] = "world";
    out["schema_version"] = kArchiveSchemaVersion;
    out["name"] = trimmed;
    out["document"] = *document;
    out["settings"] = settings;
    const Json* version_name = member(package, "source_version_name");
    if (present(version_name)) {
        if (!version_name->is_string()) return std::unexpected(archive_error("バージョン名は文字列にしてください。"));
        const std::string& raw = version_name->get_ref<const std::string&>();
        const std::string trimmed_version = archive_detail::trim_unicode(raw);
        const Json trimmed_version_json = trimmed_version;
        // Control characters are looked for in the untrimmed text, so this is stricter than the
        // world name: "v1" followed by a line break is refused here, while the same ending on the
        // world name is trimmed away. Malformed UTF-8 counts as a control character.
        const auto raw_chars = archive_detail::decode_chars(raw);
        bool has_control = !raw_chars.has_value();
        if (raw_chars) {
            for (char32_t c : *raw_chars) has_control = has_control || archive_detail::is_control_char(c);
        }
        if (trimmed_version.empty() || has_control || !is_plain_text(&trimmed_version_json, 120)) {
            return std::unexpected(archive_error("バージョン名は制御文字を含まない1〜120文字にしてください。"));
        }
        out["source_version_name"] = trimmed_version;
    }
    return out;
}

// A string mime_type on the record wins; metadata is consulted only when that is missing or not a
// string. Missing values stay empty strings, and asset_kind_accepts_mime decides on the pair.
std::expected<AssetType, LocalApiError> resolve_asset_type(const Json& record) {
    const Json* kind = member(record, "kind");
    const std::string kind_text = kind != nullptr && kind->is_string() ? kind->get<std::string>() : std::string();
    std::string mime;
    if (const Json* m = member(record, "mime_type"); m != nullptr && m->is_string()) {
        mime = m->get<std::string>();
    } else if (const Json* meta = member(record, "metadata"); meta != nullptr) {
        if (const Json* mm = member(*meta, "mime_type"); mm != nullptr && mm->is_string()) mime = mm->get<std::string>();
    }
    if (!validation::asset_kind_accepts_mime(kind_text, mime)) {
        return std::unexpected(archive_error("素材の種別とMIME型が未対応です。"));
    }
    return AssetType{mime, std::string(validation::asset_file_extension(kind_text, mime))};
}

// An empty file is refused for each kind, and a size equal to the limit passes. Motions may have
// 16,777,216 bytes and glTF dependencies that aren't images 67,108,864; everything else uses
// kMaxAssetEntryBytes.
std::expected<void, LocalApiError> check_asset_size_limit(const Json& record, std::uint64_t size) {
    const Json* kind = member(record, "kind");
    const Json* mime = member(record, "mime_type");
    std::uint64_t limit = kMaxAssetEntryBytes;
    if (kind != nullptr && *kind == "avatar_motion") {
        limit = 16'777'216;
    } else if (kind != nullptr && *kind == "gltf_dependency") {
        const bool image = mime != nullptr && mime->is_string() && mime->get_ref<const std::string&>().starts_with("image/");
        limit = image ? kMaxAssetEntryBytes : 67'108'864;
    }
    if (size < 1 || size > limit) return std::unexpected(archive_error("素材が0バイトか、単体容量上限を超えています。"));
    return {};
}

// A missing or null list means no dependencies, while one bad element fails the whole list. The
// set drops duplicates and sorts, so ["b", "a", "b"] gives a, b.
std::expected<std::set<std::string>, LocalApiError> read_dependency_ids(const Json& record) {
    std::set<std::string> ids;
    const Json* deps = member(record, "dependency_asset_ids");
    if (!present(deps)) return ids;
    if (!deps->is_array()) return std::unexpected(archive_error("依存素材IDは配列にしてください。"));
    for (const auto& element : *deps) {
        if (!is_string_of_bytes(&element, 1, 200)) return std::unexpected(archive_error("依存素材IDが不正です。"));
        ids.insert(element.get<std::string>());
    }
    return ids;
}

// Checks the record in a fixed order and reports the first failure. Size and hash in the entry
// come from the arguments, so values the record holds under those names are not used.
std::expected<Json, LocalApiError> normalize_manifest_asset(const Json& record, std::string_view entry_name,
                                                            std::uint64_t size, std::string_view content_hash) {
    const Json* id = member(record, "id");
    if (!is_string_of_bytes(id, 1, 200)) {
        return std::unexpected(archive_error("素材IDは1〜200バイトの文字列にしてください。"));
    }
    auto type = resolve_asset_type(record);
    if (!type) return std::unexpected(type.error());
    const Json* name = member(record, "name");
    if (!is_plain_text(name, 200) || archive_detail::trim_unicode(name->get_ref<const std::string&>()).empty()) {
        return std::unexpected(archive_error("素材名は制御文字を含まない1〜200文字にしてください。"));
    }
    const std::string& name_text = name->get_ref<const std::string&>();
    const Json* source = member(record, "source");
    const Json* folder = member(record, "folder");
    if ((present(source) && !is_plain_text(source, 2000)) || (present(folder) && !is_plain_text(folder, 160))) {
        return std::unexpected(archive_error("素材の出典またはフォルダが不正です。"));
    }
    const Json* license = member(record, "license");
    // A licence may be missing, null, an object or plain text; numbers, booleans and arrays are
    // refused. An object is copied into the entry as it is.
    if (license != nullptr && !license->is_null() && !license->is_object() && !is_plain_text(license, 2000)) {
        return std::unexpected(archive_error("素材のライセンス表示が不正です。"));
    }
    const Json* tags = member(record, "tags");
    if (present(tags)) {
        bool ok = tags->is_array() && tags->size() <= 30;
        if (ok) {
            for (const auto& tag : *tags) ok = ok && tag.is_string() && archive_detail::char_count(tag.get_ref<const std::string&>()) <= 50;
        }
        if (!ok) return std::unexpected(archive_error("素材タグは50文字以内・30件以内にしてください。"));
    }
    const Json* metadata = member(record, "metadata");
    const Json* meta_license = metadata != nullptr ? member(*metadata, "license") : nullptr;
    // Only an explicit false forbids. A missing flag, one that isn't a boolean, or a licence given
    // as text leaves redistribution allowed.
    const auto forbids = [](const Json* lic) {
        const Json* allow = lic != nullptr ? member(*lic, "allowRedistribution") : nullptr;
        return allow != nullptr && allow->is_boolean() && !allow->get<bool>();
    };
    const Json* export_allowed = member(record, "export_allowed");
    // Any one of the three places is enough to forbid: the record's own flag, its licence, or the
    // licence inside its metadata.
    if ((export_allowed != nullptr && export_allowed->is_boolean() && !export_allowed->get<bool>()) ||
        forbids(license) || forbids(meta_license)) {
        return std::unexpected(api_error("export_forbidden", format("素材「{}」は再配布できません。", name_text)));
    }
    if (present(member(record, "data_base64"))) {
        return std::unexpected(archive_error("素材のJSON埋め込みは使用できません。"));
    }
    const Json* revoked = member(record, "revoked");
    const Json* status = member(record, "status");
    // A record without a status is accepted, but one that has a status must say "ready"; even a
    // JSON null there is refused.
    if ((revoked != nullptr && revoked->is_boolean() && revoked->get<bool>()) ||
        (status != nullptr && *status != "ready")) {
        return std::unexpected(api_error("missing_asset", format("素材「{}」は現在使用できません。", name_text)));
    }
    auto deps = read_dependency_ids(record);
    if (!deps) return std::unexpected(deps.error());

    Json entry = Json::object();
    entry["id"] = *id;
    entry["included"] = true;
    entry["name"] = name_text;
    entry["kind"] = *member(record, "kind");
    entry["mime_type"] = type->mime_type;
    entry["path"] = std::string(entry_name);
    entry["size"] = size;
    entry["content_hash"] = std::string(content_hash);
    // The ids come from a std::set, so the list is sorted and free of duplicates whatever order
    // the record had.
    Json dep_list = Json::array();
    for (const auto& dep : *deps) dep_list.push_back(dep);
    entry["dependency_asset_ids"] = std::move(dep_list);
    // Can be set to true outright, because a record with an explicit false has already returned
    // above.
    entry["export_allowed"] = true;
    if (present(source)) entry["source"] = *source;
    if (present(license)) entry["license"] = *license;
    if (present(folder)) entry["folder"] = *folder;
    if (present(tags)) entry["tags"] = *tags;
    // Of the metadata only the licence travels; its other members are left out of the manifest.
    if (present(meta_license)) entry["metadata"] = Json{{"license", *meta_license}};
    return entry;
}

std::expected<std::vector<NeededAsset>, LocalApiError> collect_needed_assets(const Json& package,
                                                                             const Json& asset_records) {
    if (!asset_records.is_array()) return std::unexpected(archive_error("素材一覧は配列にしてください。"));
    // Holds pointers into asset_records, which avoids copying records that may not be needed. The
    // array must stay unchanged while the map is in use.
    std::map<std::string, const Json*, std::less<>> by_id;
    for (const auto& record : asset_records) {
        const Json* id = member(record, "id");
        if (!record.is_object() || !is_string_of_bytes(id, 1, 200)) {
            return std::unexpected(archive_error("素材IDは1〜200バイトの文字列にしてください。"));
        }
        if (!by_id.emplace(id->get<std::string>(), &record).second) {
            return std::unexpected(archive_error("素材IDが重複しています。"));
        }
    }
    validation::AssetIdSet needed;
    validation::collect_asset_ids(package, needed, validation::AssetScanMode::ArchiveCheck);
    // Starts with the ids the package refers to and follows dependencies from there. One id
    // without a record fails the whole call, since the archive would lack an asset it needs.
    std::vector<std::string> work(needed.begin(), needed.end());
    while (!work.empty()) {
        const std::string id = std::move(work.back());
        work.pop_back();
        const auto found = by_id.find(id);
        if (found == by_id.end()) {
            return std::unexpected(api_error("missing_asset", format("参照素材「{}」がありません。", id)));
        }
        auto deps = read_dependency_ids(*found->second);
        if (!deps) return std::unexpected(deps.error());
        for (const auto& dep : *deps) {
            // Only an id that is new to `needed` is queued, so each is handled once and cycles
            // end: if A needs B and B needs A, the second A is not queued again.
            if (needed.insert(dep).second) work.push_back(dep);
        }
        // Tested after each record, so a long dependency chain stops soon after passing the limit
        // and is not followed to its end.
        if (needed.size() > kMaxArchiveAssets) return std::unexpected(archive_error("同梱素材は2,000件までです。"));
    }
    if (needed.size() > kMaxArchiveAssets) return std::unexpected(archive_error("同梱素材は2,000件までです。"));
    // The document's references must fit the kinds of the records that
    // travel with it (panoramas, level-of-detail sets, screen effects).
    AssetLookup listing;
    for (const auto& [id, record] : by_id) listing.emplace(id, *record);
    const Json* document = member(package, "document");
    // A package without a document is checked as JSON null, which gives the checks below a value
    // to refer to.
    const Json& shown = document != nullptr ? *document : archive_detail::kNullJson;
    if (auto ok = check_archive_document_assets(shown, listing); !ok) {
        return std::unexpected(invalid_request_error(ok.error()));
    }
    if (auto ok = check_archive_automation_effect_sync(shown, listing); !ok) {
        return std::unexpected(invalid_request_error(ok.error()));
    }
    std::vector<NeededAsset> out;
    out.reserve(needed.size());
    // at() can't throw here: each id in `needed` also went through the work list, where a missing
    // record would have ended the call.
    for (const auto& id : needed) out.push_back({id, *by_id.at(id)});
    return out;
}

// Takes the entries and the byte total as given and doesn't compare them, so the caller must pass
// the sum that belongs to these entries.
Json build_archive_manifest(const Json& asset_entries, std::uint64_t total_bytes) {
    Json manifest = Json::object();
    manifest["format"] = kArchiveFormat;
    manifest["format_version"] = 1;
    manifest["document"] = "world.json";
    manifest["schema_version"] = kArchiveSchemaVersion;
    manifest["assets"] = asset_entries;
    manifest["asset_bytes"] = total_bytes;
    return manifest;
}

// The limit applies to both texts together, so a world that fits alone can still fail with a large
// manifest. The texts returned are the very ones measured. The 64 in the message is written
// separately from kMaxJsonEntryBytes, so a change to the constant needs one there too.
std::expected<ArchiveJson, LocalApiError> serialize_archive_json(const Json& package, const Json& manifest) {
    ArchiveJson out{to_compact_json(package), to_compact_json(manifest)};
    if (out.world.size() + out.manifest.size() > kMaxJsonEntryBytes) {
        return std::unexpected(archive_error(format("world.json と manifest.json の展開後の合計は{}MiBまでです。", 64)));
    }
    return out;
}

}  // namespace corvalen::local_authoring
