/*
 * Converts between the asset records of the project state and the asset list of a manifest, in
 * both directions. build_manifest_with gathers the asset ids of the shown document, extends them
 * by the dependencies the records name, and lists the matching entries. read_manifest_assets turns
 * such a list back into records keyed by id and refuses the whole list at the first bad element.
 * `included` carries the status across: a ready record gets true, and true reads back as ready.
 */
#include <deque>
#include <set>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/validation/asset_refs.h"
#include "documents/document_texts.h"

namespace corvalen::local_authoring {
namespace {

// The active draft wins; a mirrored version counts only when that draft is not found. On nullptr
// no ids are collected, so the manifest lists no assets. The pointer leads into `state` and holds
// only while that is unchanged.
const Json* shown_document(const ProjectState& state) {
    const Json* record = nullptr;
    if (const auto draft = state.drafts.find(state.active_draft_id); draft != state.drafts.end()) {
        record = &draft->second;
    } else {
        record = mirrored_source_version(state);
    }
    if (record == nullptr || !record->is_object()) return nullptr;
    const auto it = record->find("document");
    return it == record->end() ? nullptr : &*it;
}

}  // namespace

// Works on a copy, so the record keeps its status and path. A record whose status is neither
// "ready" nor "missing" gives nullopt and so never reaches a manifest.
std::optional<Json> manifest_asset_entry(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto status = record.find("status");
    if (status == record.end() || !status->is_string()) return std::nullopt;
    const std::string& text = status->get_ref<const std::string&>();
    if (text != "ready" && text != "missing") return std::nullopt;
    Json entry = record;
    const bool included = text == "ready";
    entry["included"] = included;
    for (const char* name : {"owner", "status", "hidden", "shared", "created_at", "upload_size"}) entry.erase(name);
    if (!included) entry.erase("path");
    // Lifts `source` out of the metadata to the top level, replacing a value already there; the
    // metadata keeps its own copy. read_manifest_assets puts it back.
    if (const auto metadata = record.find("metadata"); metadata != record.end() && metadata->is_object()) {
        if (const auto source = metadata->find("source"); source != metadata->end()) entry["source"] = *source;
    }
    return entry;
}

Json build_manifest_assets(const ProjectState& state) {
    Json entries = Json::array();
    for (const auto& [id, record] : state.assets) {
        if (auto entry = manifest_asset_entry(record)) entries.push_back(std::move(*entry));
    }
    return entries;
}

Json build_manifest(const ProjectState& state) { return detail::build_manifest_with(state, nullptr); }

Json detail::build_manifest_with(const ProjectState& state, DocumentTexts* shown) {
    validation::AssetIdSet ids;
    if (const Json* document = shown_document(state)) {
        if (shown != nullptr) {
            shown->collect_asset_ids(*document, ids);
        } else {
            validation::collect_asset_ids(*document, ids, validation::AssetScanMode::InUse);
        }
    }
    // Close over dependencies; every id is expanded once, so cycles end.
    std::deque<std::string> pending(ids.begin(), ids.end());
    // If the document names A, A depends on B and B on A, then A queues B, but B finds A already
    // in `ids` and queues nothing, so the loop ends.
    while (!pending.empty()) {
        const std::string id = std::move(pending.front());
        pending.pop_front();
        const auto record = state.assets.find(id);
        // An id without a record leads no further. It stays in `ids` but yields no entry, because
        // entries are made from records.
        if (record == state.assets.end() || !record->second.is_object()) continue;
        const auto deps = record->second.find("dependency_asset_ids");
        if (deps == record->second.end() || !deps->is_array()) continue;
        for (const auto& dep : *deps) {
            if (dep.is_string() && ids.insert(dep.get<std::string>()).second) pending.push_back(dep.get<std::string>());
        }
    }
    Json assets = Json::array();
    std::uint64_t bytes = 0;
    for (auto& entry : build_manifest_assets(state)) {
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string() || !ids.contains(id->get_ref<const std::string&>())) continue;
        const auto included = entry.find("included");
        const auto size = entry.find("size");
        if (included != entry.end() && included->is_boolean() && included->get<bool>() && size != entry.end()) {
            // The unsigned test comes first because is_number_integer() is true for unsigned
            // values too, and those above the signed range must not be read as int64. A negative
            // or fractional size adds nothing to the total, though the asset is still listed.
            if (size->is_number_unsigned()) {
                bytes += size->get<std::uint64_t>();
            } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
                bytes += static_cast<std::uint64_t>(size->get<std::int64_t>());
            }
        }
        assets.push_back(std::move(entry));
    }
    Json manifest = Json::object();
    manifest["asset_bytes"] = bytes;
    manifest["assets"] = std::move(assets);
    manifest["document"] = "world.json";
    manifest["format"] = "tessil-world";
    manifest["format_version"] = 1;
    manifest["schema_version"] = "1.0.0";
    return manifest;
}

std::expected<JsonMap, LocalApiError> read_manifest_assets(const Json& assets) {
    if (!assets.is_array()) return std::unexpected(invalid_request_error("manifestのassetsは配列です。"));
    JsonMap records;
    for (const auto& element : assets) {
        const Json* id = nullptr;
        if (element.is_object()) {
            const auto it = element.find("id");
            if (it != element.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) id = &*it;
        }
        if (id == nullptr) return std::unexpected(invalid_request_error("素材IDがありません。"));
        const std::string& key = id->get_ref<const std::string&>();
        // A repeated id is refused because emplace below would silently keep the first record and
        // lose the second.
        if (records.contains(key)) return std::unexpected(invalid_request_error("素材IDが重複しています。"));
        Json record = element;
        record["owner"] = "local-author";
        const auto included = element.find("included");
        // An absent or non-boolean `included` counts as false, which makes the asset "missing".
        const bool ready = included != element.end() && included->is_boolean() && included->get<bool>();
        record["status"] = ready ? "ready" : "missing";
        const auto metadata = element.find("metadata");
        record["metadata"] = metadata != element.end() ? *metadata : Json::object();
        // Taken only after the member is assigned, since the reference points into `record`. A
        // null metadata stays null until a licence or source is placed, which turns it into an
        // object.
        Json& meta = record["metadata"];
        const auto license = element.find("license");
        const auto source = element.find("source");
        // A licence already in the metadata wins over the entry's top-level one, whereas a
        // top-level source replaces the one in the metadata.
        const bool places_license = license != element.end() && license->is_object() &&
                                    (!meta.is_object() || !meta.contains("license"));
        const bool places_source = source != element.end();
        if ((places_license || places_source) && !meta.is_object() && !meta.is_null()) {
            // A licence or source cannot be placed into a metadata that is
            // neither an object nor null; refuse rather than drop either.
            return std::unexpected(invalid_request_error("素材のmetadataはオブジェクトで指定してください。"));
        }
        if (places_license) meta["license"] = *license;
        if (places_source) meta["source"] = *source;
        records.emplace(key, std::move(record));
    }
    return records;
}

}  // namespace corvalen::local_authoring
