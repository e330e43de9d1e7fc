#pragma once
// What a commit writes of the world documents, kept from one commit to the
// next: the pretty text of each entry of a document's collections (an
// object, a scene preset, a gimmick...) and the asset ids it names.
//
// Every commit writes the project file and world.json whole, and the
// documents are most of both. An edit changes a few entries; the others
// are written as the commit before wrote them, from their kept texts, and
// the one text of an entry serves both files (JsonWriter::value_text
// indents it where it stands). The texts hold only while the documents are
// what they were written from: the local API keeps them beside the files
// its session knows, carries them over a draft command after forgetting
// the places its edit wrote, and drops them after anything else.
//
// Not thread-safe: one per session, used under the project lock.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/local_authoring/project_state.h"
#include "corvalen/protocol/json_writer.h"
#include "corvalen/validation/asset_refs.h"
#include "corvalen/validation/document_edit.h"

namespace corvalen::local_authoring::detail {

// The kept texts of one document.
class DocumentTexts {
public:
    // Writes `document` as JsonWriter::value writes it, each entry of a
    // collection from its kept text, and keeps the texts it writes anew.
    void write(JsonWriter& writer, const Json& document);
    // validation::collect_asset_ids(document, ids, InUse), each entry's
    // share from what write() kept of it.
    void collect_asset_ids(const Json& document, validation::AssetIdSet& ids);
    // Forgets what an edit wrote: its entries, and the collections and the
    // whole document it replaced.
    void forget(const validation::DocumentEdit& edit);

private:
    struct Entry {
        std::string text;
        std::vector<std::string> asset_ids;
    };
    using Entries = std::map<std::string, Entry, std::less<>>;
    const Entry& entry(Entries& kept, const std::string& id, const Json& value);
    std::map<std::string, Entries, std::less<>> collections_;
};

// The kept texts of a project's documents, by the record that holds each,
// and of the whole records (each pretty, as a value of its own, its
// document written from its texts): a commit after an edit of one draft
// writes every other record from its one text, at the speed of a copy.
struct ProjectDocumentTexts {
    using RecordTexts = std::map<std::string, std::string, std::less<>>;
    std::map<std::string, DocumentTexts, std::less<>> drafts;
    std::map<std::string, DocumentTexts, std::less<>> versions;
    RecordTexts draft_records;
    RecordTexts version_records;

    // Forgets the whole text of a record whose members changed; its
    // document's entries stay kept unless forgotten there too.
    void forget_draft_record(std::string_view id);
    void forget_version_record(std::string_view id);
    // Forgets everything kept of a record: its document was replaced.
    void forget_draft(std::string_view id);
    void forget_version(std::string_view id);
};

// write_project_state, the documents of the drafts and versions from
// `texts` (none: written whole).
std::string write_project_state_with(const ProjectState& state, ProjectDocumentTexts* texts);
// build_manifest, the shown document's asset ids from `shown` (its texts,
// none: walked whole).
Json build_manifest_with(const ProjectState& state, DocumentTexts* shown);

}  // namespace corvalen::local_authoring::detail
