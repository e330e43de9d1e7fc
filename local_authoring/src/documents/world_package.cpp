/*
 * Builds the content of world.json from the project state: a small shell of members plus one
 * document. world_package_view chooses that document and only points at it; package_equals,
 * package_text and build_world_package all work from the view, so they share one choice. The
 * active draft comes first, then the newest mirrored version, then the empty template.
 */
#include <cstdint>
#include <limits>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/world_template.h"
#include "corvalen/protocol/json_writer.h"
#include "documents/document_texts.h"
#include "documents/package_view.h"

namespace corvalen::local_authoring {
namespace {

Json member_or_null(const Json& record, const char* name) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(name);
    return it == record.end() ? Json(nullptr) : *it;
}

// created_at as a sort key: a signed 64-bit integer, else 0.
std::int64_t created_at_key(const Json& record) {
    if (!record.is_object()) return 0;
    const auto it = record.find("created_at");
    if (it == record.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto n = it->get<std::uint64_t>();
        // A value of 2^63 or more would turn negative in the cast; it counts as 0 instead, the
        // same as a missing time.
        return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                        : static_cast<std::int64_t>(n);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return 0;
}

// The view borrows the record's own string, so it holds only while the record does. A missing or
// non-text id gives an empty view.
std::string_view id_key(const Json& record) {
    if (!record.is_object()) return {};
    const auto it = record.find("id");
    return it != record.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                 : std::string_view();
}

}  // namespace

// Requires that there are no drafts at all, not merely no active one. The newest created_at wins
// and the id breaks ties: of (5, "a"), (7, "b") and (7, "c") the last is returned.
const Json* mirrored_source_version(const ProjectState& state) {
    if (!state.mirror_versions || !state.drafts.empty() || state.versions.empty()) return nullptr;
    const Json* best = nullptr;
    std::int64_t best_created = 0;
    std::string_view best_id;
    for (const auto& [key, record] : state.versions) {
        const std::int64_t created = created_at_key(record);
        const std::string_view id = id_key(record);
        // ">=": of equal keys the later one in key order wins.
        if (best == nullptr || created > best_created || (created == best_created && id >= best_id)) {
            best = &record;
            best_created = created;
            best_id = id;
        }
    }
    return best;
}

namespace detail {
namespace {

// Gives member_ref something lasting to refer to when a member is absent; a temporary null would
// leave the view's pointer dangling.
const Json& null_json() {
    static const Json kNull;
    return kNull;
}

const Json& member_ref(const Json& record, const char* name) {
    if (!record.is_object()) return null_json();
    const auto it = record.find(name);
    return it == record.end() ? null_json() : *it;
}

// Static because the view keeps a pointer to it after the call returns; it is built once, on first
// use.
const Json& template_document() {
    static const Json kTemplate = default_world_document("empty");
    return kTemplate;
}

}  // namespace

WorldPackageView world_package_view(const ProjectState& state) {
    WorldPackageView view{Json::object(), nullptr};
    view.shell["kind"] = "world";
    view.shell["schema_version"] = "1.0.0";
    view.shell["name"] = member_or_null(state.world, "name");
    view.shell["settings"] = member_or_null(state.world, "settings");
    const Json* mirrored = mirrored_source_version(state);
    if (const auto draft = state.drafts.find(state.active_draft_id); draft != state.drafts.end()) {
        view.document = &member_ref(draft->second, "document");
        view.draft_id = &draft->first;
    } else if (mirrored != nullptr) {
        view.document = &member_ref(*mirrored, "document");
        // `mirrored` points at a value inside state.versions, so comparing addresses finds its key
        // without relying on the record's own `id`.
        for (const auto& [id, record] : state.versions) {
            if (&record == mirrored) view.version_id = &id;
        }
    } else {
        view.document = &template_document();
    }
    // Present only with a mirrored version, so the shell has four members or five.
    if (mirrored != nullptr) view.shell["source_version_name"] = member_or_null(*mirrored, "name");
    return view;
}

bool package_equals(const WorldPackageView& view, const Json& file) {
    // The one extra member is `document`. With equal counts, finding every shell key below proves
    // that the file has no others: a shell of four needs a file of five.
    if (!file.is_object() || file.size() != view.shell.size() + 1) return false;
    const auto document = file.find("document");
    if (document == file.end()) return false;
    for (const auto& [key, value] : view.shell.items()) {
        const auto it = file.find(key);
        if (it == file.end() || !json_equal(*it, value)) return false;
    }
    // The largest comparison comes last, so a difference in the shell is found without walking the
    // document.
    return json_equal(*document, *view.document);
}

std::string package_text(const WorldPackageView& view, DocumentTexts* texts) {
    JsonWriter w(JsonStyle::Pretty);
    const auto write_document = [&](JsonWriter& writer) {
        if (texts != nullptr) {
            texts->write(writer, *view.document);
        } else {
            writer.value(*view.document);
        }
    };
    // Members in byte order of their names, `document` among them.
    w.object_with(view.shell, "document", write_document);
    return w.take();
}

}  // namespace detail

// Copies the whole document into the result, unlike the two functions above, which read it where
// it stands.
Json build_world_package(const ProjectState& state) {
    detail::WorldPackageView view = detail::world_package_view(state);
    Json package = std::move(view.shell);
    package["document"] = *view.document;
    return package;
}

}  // namespace corvalen::local_authoring
