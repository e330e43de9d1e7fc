/*
 * Writes a world document as pretty JSON and gathers its asset ids, reusing what was kept of each
 * collection entry instead of serialising it again. write() and collect_asset_ids() both go
 * through entry(), which fills collections_ on a miss, so either may run first and the other
 * reuses its work. A kept text is found by entry id alone, so forget() has to run for the places
 * an edit wrote before the next write, or the old text goes out. The ProjectDocumentTexts methods
 * drop texts in the same way for whole records.
 */
#include "documents/document_texts.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace corvalen::local_authoring::detail {
namespace {

// The members of a document whose entries are kept one by one.
constexpr std::array<std::string_view, 9> kCollections = {
    "objects",  "model_lod_sets", "scene_presets", "automations", "lua_scripts",
    "character_templates", "handouts", "cutins", "asset_refs",
};

bool is_collection(std::string_view key) { return std::ranges::find(kCollections, key) != kCollections.end(); }

}  // namespace

// Text and asset ids are made together on a miss, so a kept entry has both. The returned reference
// survives later insertions, since std::map does not move its nodes.
const DocumentTexts::Entry& DocumentTexts::entry(Entries& kept, const std::string& id, const Json& value) {
    auto it = kept.find(id);
    if (it == kept.end()) {
        Entry made;
        made.text = JsonWriter(JsonStyle::Pretty).value(value).take();
        validation::AssetIdSet ids;
        validation::collect_field_asset_ids(id, value, ids, validation::AssetScanMode::InUse);
        made.asset_ids.assign(ids.begin(), ids.end());
        return kept.emplace(id, std::move(made)).first->second;
    }
    // A kept text stands for its entry only while the entry is as it was
    // written: builds with assertions hold every one they use to it (a text
    // written just now needs no second writing).
    assert(it->second.text == JsonWriter(JsonStyle::Pretty).value(value).take());
    return it->second;
}

void DocumentTexts::write(JsonWriter& writer, const Json& document) {
    if (!document.is_object()) {
        writer.value(document);
        return;
    }
    writer.begin_object();
    for (const auto& [key, member] : document.get_ref<const Json::object_t&>()) {
        writer.key(key);
        // A collection member that is not an object, say `"objects": null`, has no entries to keep
        // and is written as a plain value.
        if (!is_collection(key) || !member.is_object()) {
            writer.value(member);
            continue;
        }
        Entries& kept = collections_[key];
        writer.begin_object();
        // After this loop `kept` holds every id of the member, so a larger size means leftovers:
        // with 3 kept and 2 in the document, the sweep below drops one.
        for (const auto& [id, value] : member.get_ref<const Json::object_t&>()) {
            writer.key(id);
            writer.value_text(entry(kept, id, value).text);
        }
        writer.end_object();
        // Entries no longer in the document are not kept.
        if (kept.size() > member.size()) std::erase_if(kept, [&](const auto& e) { return !member.contains(e.first); });
    }
    writer.end_object();
}

void DocumentTexts::collect_asset_ids(const Json& document, validation::AssetIdSet& ids) {
    if (!document.is_object()) {
        validation::collect_asset_ids(document, ids, validation::AssetScanMode::InUse);
        return;
    }
    for (const auto& [key, member] : document.get_ref<const Json::object_t&>()) {
        if (!is_collection(key) || !member.is_object()) {
            validation::collect_field_asset_ids(key, member, ids, validation::AssetScanMode::InUse);
            continue;
        }
        // As collect_field_asset_ids takes a collection: the names of the
        // entries of two of them, then each entry under its own name.
        const bool names_are_ids = key == "asset_refs" || key == "model_lod_sets";
        Entries& kept = collections_[key];
        // Walking the document rather than `kept` leaves out the asset ids of removed entries,
        // which may stay kept until the next write().
        for (const auto& [id, value] : member.get_ref<const Json::object_t&>()) {
            if (names_are_ids) ids.insert(id);
            for (const auto& asset : entry(kept, id, value).asset_ids) ids.insert(asset);
        }
    }
}

void DocumentTexts::forget(const validation::DocumentEdit& edit) {
    if (edit.whole) {
        collections_.clear();
        return;
    }
    for (const auto& place : edit.places) {
        // Here place.id names a member of the document itself, so the texts of that whole
        // collection go; a member with no kept texts needs nothing.
        if (place.collection == validation::kDocumentMemberPlace) {
            if (const auto it = collections_.find(place.id); it != collections_.end()) collections_.erase(it);
            continue;
        }
        const auto it = collections_.find(place.collection);
        if (it == collections_.end()) continue;
        if (const auto entry = it->second.find(place.id); entry != it->second.end()) it->second.erase(entry);
    }
}

namespace {

template <typename Map>
void erase_id(Map& map, std::string_view id) {
    // The maps compare with std::less<>, so the view is looked up without building a std::string.
    // An unknown id changes nothing.
    if (const auto it = map.find(id); it != map.end()) map.erase(it);
}

}  // namespace

void ProjectDocumentTexts::forget_draft_record(std::string_view id) { erase_id(draft_records, id); }

void ProjectDocumentTexts::forget_version_record(std::string_view id) { erase_id(version_records, id); }

// The record's whole text contains the document, so both must go: dropping the entries alone would
// leave the old document inside the record text.
void ProjectDocumentTexts::forget_draft(std::string_view id) {
    erase_id(draft_records, id);
    erase_id(drafts, id);
}

void ProjectDocumentTexts::forget_version(std::string_view id) {
    erase_id(version_records, id);
    erase_id(versions, id);
}

}  // namespace corvalen::local_authoring::detail
