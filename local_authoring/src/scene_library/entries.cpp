// Library entries: listing, viewing, saving a scene, patching and deleting,
// and the sweep of asset files no entry needs any more.

#include <cerrno>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/scene_library.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/scene_library.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/protocol/utf8.h"
#include "corvalen/validation/asset_refs.h"
#include "scene_library/library_internal.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring {
namespace {

using detail::find_member;
using detail::member_or_null;

constexpr std::size_t kMaxEntryNameChars = 120;
// Counted by scalar_count, so 4096 characters of three bytes each, 12288 bytes, are still
// accepted.
constexpr std::size_t kMaxDescriptionChars = 4096;

// Kind and entry id are given to the replay lookup and to the recording alike, and the two calls
// have to agree. A create passes an empty id to both, because a resend cannot know the id the
// first attempt made up.
constexpr std::string_view kCreateKind = "create";
constexpr std::string_view kPatchKind = "patch";
constexpr std::string_view kDeleteKind = "delete";

// The members a patch may carry besides the fields it changes.
constexpr std::string_view kPatchFields[] = {"description", "folder", "name"};
// These are accepted in a patch body but not copied into the entry. A name in neither list refuses
// the whole patch.
constexpr std::string_view kPatchControls[] = {"expected_revision", "operation_id"};

// Counts the bytes that do not continue a UTF-8 sequence, those not of the form 10xxxxxx. The
// bytes 61 E3 81 82 are one ASCII letter and one three-byte character and give 2. For valid UTF-8
// this is the number of code points.
std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    }
    return count;
}

// The subscript adds an `entries` member when the catalogue has none, so this is for code that is
// about to change the catalogue. The readers use member_or_null, which works on a const catalogue.
Json& entries_of(SceneLibrary& library) { return library.catalog()["entries"]; }

// The entry view: the record without its replay members, with the rights.
std::expected<Json, LocalApiError> summary_view(const Json& entry) {
    // Only a hand-edited catalogue holds an entry that is no object.
    if (!entry.is_object()) return std::unexpected(invalid_request_error("シーンライブラリの形式が不正です。"));
    // Works on a copy: the catalogue's own entry has to keep `operation_id` and `request_hash`,
    // which prepare_library_create searches for.
    Json view = entry;
    view.erase("operation_id");
    view.erase("request_hash");
    view["can_edit"] = true;
    view["can_use"] = true;
    return view;
}

// Both sides have to be non-negative integers. A body without a usable `expected_revision`
// therefore counts as stale instead of being applied unchecked.
bool matches_revision(const Json& expected, const Json& entry) {
    const auto given = detail::non_negative_integer(expected);
    const auto current = detail::non_negative_integer(member_or_null(entry, "revision"));
    return given && current && *given == *current;
}

// The common start of a patch and a delete: the stored result of a resend,
// or nothing once the entry is known to exist at the expected revision.
std::expected<std::optional<Json>, LocalApiError> begin_entry_change(const SceneLibrary& library, std::string_view kind,
                                                                     std::string_view id, const Json& body) {
    if (auto ok = require_operation_id(body); !ok) return std::unexpected(std::move(ok.error()));
    // The replay comes before the checks because a change that succeeded makes its own resend look
    // wrong: a patch sent at revision 3 has moved the entry on, and a delete has removed it.
    // Either resend would otherwise be answered as stale or not found.
    auto replayed = replay_library_operation(library, kind, id, body);
    // Passes on an error or a stored result unchanged. An empty optional means there is nothing
    // stored and the checks go on.
    if (!replayed || *replayed) return replayed;
    const Json* entry = detail::library_entry(library, id);
    if (entry == nullptr) return std::unexpected(not_found_error());
    if (!matches_revision(member_or_null(body, "expected_revision"), *entry)) {
        return std::unexpected(detail::stale_entry_error());
    }
    return std::optional<Json>();
}

std::size_t member_count(const Json& value) { return value.is_object() ? value.size() : 0; }

// A save resent after its operation record was evicted still finds its
// entry by the operation id the entry keeps.
std::expected<std::optional<Json>, LocalApiError> prepare_library_create(const SceneLibrary& library,
                                                                         const Json& body,
                                                                         const std::string& operation_id,
                                                                         const std::string& request_hash) {
    auto replayed = replay_library_operation(library, kCreateKind, "", body);
    if (!replayed || *replayed) return replayed;
    // Walks all entries, as they are keyed by entry id and not by operation id. This is reached
    // only when the operation record gave no answer.
    for (const auto& [id, entry] : member_or_null(library.catalog(), "entries").items()) {
        if (!detail::is_text_equal(member_or_null(entry, "operation_id"), operation_id)) continue;
        // The same operation id with another request hash is a different save using a spent id.
        // Returning the old entry would hide that the new content was not saved.
        if (!detail::is_text_equal(member_or_null(entry, "request_hash"), request_hash)) {
            return std::unexpected(api_error("operation_mismatch", "同じ操作IDを別の保存に使用できません。"));
        }
        // The view is made from the entry as it stands now, so patches made since the save show in
        // the answer.
        auto view = summary_view(entry);
        if (!view) return std::unexpected(std::move(view.error()));
        return std::optional<Json>(std::move(*view));
    }
    return std::optional<Json>();
}

// The project's files of every asset the snapshot uses, dependencies
// included, copied into the library; the library records by asset id.
std::expected<Json, LocalApiError> copy_snapshot_assets(const SceneLibrary& library, const ProjectSession& session,
                                                        const Json& snapshot) {
    // A work list: ids are taken out one by one and the dependencies of each are put in. `records`
    // doubles as the set of finished ids.
    validation::AssetIdSet pending;
    validation::collect_asset_ids(snapshot, pending, validation::AssetScanMode::InUse);
    Json records = Json::object();
    while (!pending.empty()) {
        // The id is copied before the erase, which destroys the element it came from.
        const std::string id = *pending.begin();
        pending.erase(pending.begin());
        // Ends cycles and repeats. If a needs b and b needs a, then a is recorded and adds b, b is
        // recorded and adds a again, and a is skipped here, leaving the list empty.
        if (records.contains(id)) continue;
        const auto found = session.state.assets.find(id);
        const Json* ready = is_ready_asset(found == session.state.assets.end() ? nullptr : &found->second);
        if (ready == nullptr) return std::unexpected(api_error("asset_unavailable", "素材「" + id + "」を保存できません。"));
        // A copy, so that the path, size and hash set below do not reach the project's own record.
        Json record = *ready;
        if (auto file = resolve_asset_file(session.root, record, *session.fs); !file) {
            return std::unexpected(std::move(file.error()));
        }
        auto copied = copy_asset_file(library.fs(), session.root, record["path"].get<std::string>(), library.root(),
                                      std::nullopt, record);
        // Files copied for earlier ids stay in the library folder when a later one fails. No scene
        // names them, so a sweep can remove them.
        if (!copied) return std::unexpected(std::move(copied.error()));
        // From here the record describes the library's copy. Size and hash are those of the bytes
        // copied, and a record that lacked them gains them.
        record["size"] = copied->size;
        record["content_hash"] = copied->content_hash;
        record["path"] = std::string(kLibraryAssetsFolder) + "/" + copied->content_hash + ".bin";
        // `deps` refers into `record`, so the dependencies have to be read before the record is
        // moved into `records`. Elements that are not strings are ignored.
        if (const Json& deps = member_or_null(record, "dependency_asset_ids"); deps.is_array()) {
            for (const auto& dep : deps) {
                if (dep.is_string()) pending.insert(dep.get<std::string>());
            }
        }
        records[id] = std::move(record);
    }
    return records;
}

// The scene file is written before the catalogue, so a stop between the two leaves a scene file
// that no entry lists, not an entry whose scene is missing.
std::expected<Json, LocalApiError> create_library_entry(SceneLibrary& library, const std::string& id, Json entry,
                                                        const Json& body, const Json& snapshot, Json records) {
    const Json scene = Json::object({{"assets", std::move(records)}, {"snapshot", snapshot}});
    if (auto written = write_json_file_atomic(library.root(), detail::scene_file_path(id), scene, library.fs());
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    entries_of(library)[id] = std::move(entry);
    auto view = summary_view(entries_of(library)[id]);
    if (!view) return std::unexpected(std::move(view.error()));
    // The view is recorded as the result, so a resend gets the same answer. An error here or in
    // the write below leaves the new entry in `library` although the catalogue on disk was not
    // replaced.
    if (auto recorded = record_library_operation(library, kCreateKind, "", body, *view); !recorded) {
        return std::unexpected(std::move(recorded.error()));
    }
    if (auto written = write_library_catalog(library); !written) return std::unexpected(std::move(written.error()));
    return view;
}

// The paths every remaining scene file names; nothing when one of them
// cannot be read, since the files it needs are then unknown.
std::optional<std::set<std::string, std::less<>>> referenced_asset_paths(const SceneLibrary& library) {
    // The paths are gathered as the text the records hold. Scenes that share an asset add the same
    // path, and it stays in the set for as long as one of them remains.
    std::set<std::string, std::less<>> paths;
    for (const auto& [id, entry] : member_or_null(library.catalog(), "entries").items()) {
        // An id that names no scene file has none, and so needs no asset.
        if (!detail::names_scene_file(id)) continue;
        auto scene = read_library_scene(library, id);
        if (!scene) return std::nullopt;
        const Json& assets = member_or_null(*scene, "assets");
        // A scene without an object of assets is readable but names no files, so the walk goes on
        // instead of giving up.
        if (!assets.is_object()) continue;
        for (const auto& [asset_id, record] : assets.items()) {
            if (const std::string* path = detail::text_member(record, "path")) paths.insert(*path);
        }
    }
    return paths;
}

}  // namespace

// Checks the three editable fields and returns an object of just those, for a save body as well as
// for an entry merged with a patch. A missing folder or description becomes an empty text.
std::expected<Json, LocalApiError> read_library_entry_fields(const Json& value) {
    auto name = require_text_field(value, "name", kMaxEntryNameChars);
    if (!name) return std::unexpected(std::move(name.error()));
    const std::string* folder_text = detail::text_member(value, "folder");
    const std::string folder = folder_text == nullptr ? std::string() : *folder_text;
    if (auto ok = check_folder_path(folder, EmptyFolder::Allowed); !ok) return std::unexpected(std::move(ok.error()));
    std::string description;
    // find_member is used here so that a description of the wrong type is seen and refused, not
    // taken for an absent one.
    if (const Json* given = find_member(value, "description")) {
        // The type test has to stay first, since get_ref throws on a value that is not a string.
        if (!given->is_string() || scalar_count(given->get_ref<const std::string&>()) > kMaxDescriptionChars ||
            given->get_ref<const std::string&>().find('\0') != std::string::npos) {
            return std::unexpected(invalid_request_error("シーンの説明を確認してください。"));
        }
        description = given->get<std::string>();
    }
    return Json::object({{"description", std::move(description)}, {"folder", folder}, {"name", std::move(*name)}});
}

// Rewrites the snapshot in place at every depth, apart from the subtrees passed over below. An
// object with audience scope `participants` and no owner ends up with the audience `{"include_gm":
// true, "scope": "owner"}` and the owner `local-author`.
void neutralise_library_snapshot(Json& value) {
    if (value.is_array()) {
        for (auto& element : value) neutralise_library_snapshot(element);
        return;
    }
    if (!value.is_object()) return;
    // Replaces an owner that is there and adds none. The audience case below is different: it sets
    // an owner even where the object had none.
    if (value.contains("owner")) value["owner"] = "local-author";
    value.erase("controllers");
    if (const Json* audience = find_member(value, "audience");
        audience != nullptr && audience->is_object() && detail::is_text_equal(member_or_null(*audience, "scope"), "participants")) {
        value["audience"] = Json::object({{"include_gm", true}, {"scope", "owner"}});
        value["owner"] = "local-author";
    }
    // Members are added to or erased from this object only before the loop, and the calls inside
    // change just the values, so the iteration stays valid.
    for (auto& [key, member] : value.items()) {
        // Licences and metadata describe the work; their owners are facts.
        if (key == "license" || key == "metadata") continue;
        neutralise_library_snapshot(member);
    }
}

// One entry that is no object fails the whole list. A catalogue without entries gives an empty
// array.
std::expected<Json, LocalApiError> list_library_entries(const SceneLibrary& library) {
    Json list = Json::array();
    for (const auto& [id, entry] : member_or_null(library.catalog(), "entries").items()) {
        auto view = summary_view(entry);
        if (!view) return std::unexpected(std::move(view.error()));
        list.push_back(std::move(*view));
    }
    return list;
}

std::expected<Json, LocalApiError> library_entry_view(const SceneLibrary& library, std::string_view id,
                                                      EntryDetail detail) {
    const Json* entry = detail::library_entry(library, id);
    if (entry == nullptr) return std::unexpected(not_found_error());
    auto view = summary_view(*entry);
    // An error and a plain summary both leave here, so a summary does not read the scene file.
    if (!view || detail == EntryDetail::Summary) return view;
    auto scene = read_library_scene(library, id);
    if (!scene) return std::unexpected(std::move(scene.error()));
    (*view)["snapshot"] = member_or_null(*scene, "snapshot");
    const Json& assets = member_or_null(*scene, "assets");
    if (!assets.is_object()) return std::unexpected(not_found_error());
    // Keyed by asset id like the scene's own records, but each value goes through asset_json_view
    // instead of being handed out as stored.
    Json preview = Json::object();
    for (const auto& [asset_id, record] : assets.items()) {
        Json asset_view = asset_json_view(record);
        asset_view["can_use"] = true;
        preview[asset_id] = std::move(asset_view);
    }
    (*view)["preview_assets"] = std::move(preview);
    return view;
}

// The order is replay, snapshot, asset copies, field checks, and then the write of scene and
// catalogue. The catalogue is not touched before create_library_entry.
std::expected<Json, LocalApiError> save_library_scene(SceneLibrary& library, const ProjectSession& session,
                                                      const Json& body) {
    auto operation_id = require_operation_id(body);
    if (!operation_id) return std::unexpected(std::move(operation_id.error()));
    const std::string request_hash = request_hash_of(body);
    // Asked before the draft is looked up, so a resend is answered even when the draft or the
    // scene has since been changed or removed.
    auto replayed = prepare_library_create(library, body, *operation_id, request_hash);
    if (!replayed) return std::unexpected(std::move(replayed.error()));
    if (*replayed) return std::move(**replayed);

    auto document = lookup_request_draft(session, body);
    if (!document) return std::unexpected(std::move(document.error()));
    const std::string* scene_id = detail::text_member(body, "scene_id");
    if (scene_id == nullptr) return std::unexpected(not_found_error());
    auto snapshot = domain::save_scene_to_library(*document, *scene_id, domain::validation_document_rules());
    if (!snapshot) return std::unexpected(api_error(snapshot.error().code, snapshot.error().message));
    // Done before the assets are collected, so the ids are taken from the snapshot in the form in
    // which it is stored.
    neutralise_library_snapshot(*snapshot);
    auto records = copy_snapshot_assets(library, session, *snapshot);
    if (!records) return std::unexpected(std::move(records.error()));

    // Each run makes a new id. Without the replay check above, a resent save would therefore add a
    // second entry.
    const std::string id = new_local_id("scene");
    // Copied files stay unreferenced when the fields are refused; the sweep
    // of a later delete removes them.
    auto fields = read_library_entry_fields(body);
    if (!fields) return std::unexpected(std::move(fields.error()));
    const Json& saved = member_or_null(*snapshot, "document");
    const std::size_t objects = member_count(member_or_null(saved, "objects"));
    const std::uint64_t now = now_epoch_ms();
    Json entry = std::move(*fields);
    entry["id"] = id;
    entry["kind"] = "scene";
    entry["owner"] = "local-author";
    // The first patch or delete has to send `expected_revision` 0.
    entry["revision"] = 0;
    entry["created_at"] = now;
    entry["updated_at"] = now;
    // These two let prepare_library_create recognise a resend after the operation record is gone.
    // summary_view takes them out of what is returned.
    entry["operation_id"] = *operation_id;
    entry["request_hash"] = request_hash;
    // One less than the number of objects in the saved document: 5 gives 4. The zero case is
    // separate because the count is unsigned and 0 - 1 would wrap to a huge number.
    entry["object_count"] = objects == 0 ? 0 : objects - 1;
    entry["automation_count"] = member_count(member_or_null(saved, "automations"));
    entry["warnings"] = member_or_null(*snapshot, "warnings");
    entry["external_scenes"] = member_or_null(*snapshot, "external_scenes");
    return create_library_entry(library, id, std::move(entry), body, *snapshot, std::move(*records));
}

// Changes a copy of the entry and puts it back once all checks have passed, so a refused patch
// leaves the catalogue as it was.
std::expected<Json, LocalApiError> patch_library_entry(SceneLibrary& library, std::string_view id, const Json& body) {
    auto replayed = begin_entry_change(library, kPatchKind, id, body);
    if (!replayed) return std::unexpected(std::move(replayed.error()));
    if (*replayed) return std::move(**replayed);
    // begin_entry_change has found the entry, so the pointer is not null here.
    Json merged = *detail::library_entry(library, id);
    if (!merged.is_object()) return std::unexpected(invalid_request_error("シーンライブラリの形式が不正です。"));
    for (const auto& [key, value] : body.items()) {
        if (std::ranges::find(kPatchFields, key) != std::end(kPatchFields)) {
            merged[key] = value;
        } else if (std::ranges::find(kPatchControls, key) == std::end(kPatchControls)) {
            return std::unexpected(invalid_request_error("変更できないシーン項目です。"));
        }
    }
    // The merged entry is checked, not the body, so a patch may carry a single field. With a
    // stored name `A` and the body's folder `x`, the check sees both, and the stored description
    // stays.
    auto fields = read_library_entry_fields(merged);
    if (!fields) return std::unexpected(std::move(fields.error()));
    // Writes the checked values back, which also fills in a folder or description the stored entry
    // lacked.
    for (auto& [key, value] : fields->items()) merged[key] = std::move(value);
    merged["revision"] = detail::next_counter(member_or_null(merged, "revision"));
    merged["updated_at"] = now_epoch_ms();
    entries_of(library)[std::string(id)] = std::move(merged);
    auto view = summary_view(entries_of(library)[std::string(id)]);
    if (!view) return std::unexpected(std::move(view.error()));
    // The answer is recorded under this entry's id. A resend is then given this view, even if the
    // entry has been patched again since.
    if (auto recorded = record_library_operation(library, kPatchKind, id, body, *view); !recorded) {
        return std::unexpected(std::move(recorded.error()));
    }
    if (auto written = write_library_catalog(library); !written) return std::unexpected(std::move(written.error()));
    return view;
}

std::expected<Json, LocalApiError> delete_library_entry(SceneLibrary& library, std::string_view id, const Json& body) {
    auto replayed = begin_entry_change(library, kDeleteKind, id, body);
    if (!replayed) return std::unexpected(std::move(replayed.error()));
    if (*replayed) return std::move(**replayed);
    // The entry leaves the catalogue in memory first, because the sweep at the end reads that
    // catalogue to learn which scenes still need files.
    entries_of(library).erase(std::string(id));
    const Json result = Json::object({{"ok", true}});
    if (auto recorded = record_library_operation(library, kDeleteKind, id, body, result); !recorded) {
        return std::unexpected(std::move(recorded.error()));
    }
    if (auto written = write_library_catalog(library); !written) return std::unexpected(std::move(written.error()));

    // The delete has happened once the catalogue is on disk. What follows
    // is clean-up: a scene file already gone counts as removed, and a
    // failure leaves unreferenced files for a later sweep, never a failed
    // answer that a resend would then contradict with {"ok": true}.
    if (detail::names_scene_file(id)) {
        // A parent folder that cannot be opened just skips the removal, as the delete itself is
        // already done.
        if (auto parent = open_parent(library.root(), detail::scene_file_path(id), library.fs())) {
            (void)library.fs().remove_at(parent->dir.get(), parent->leaf, RemoveKind::File);
        }
    }
    (void)sweep_library_assets(library);
    return result;
}

// Removes the regular files in the assets folder that no remaining scene names. Files a save has
// copied but not yet listed look the same as leftovers, so a sweep must not run between those two
// steps of a save.
std::expected<void, LocalApiError> sweep_library_assets(SceneLibrary& library) {
    const auto referenced = referenced_asset_paths(library);
    // An unreadable scene ends the sweep as a success with nothing removed. Going on would delete
    // files that scene may still need.
    if (!referenced) return {};
    FileSystem& fs = library.fs();
    auto parent = open_parent(library.root(), std::string(kLibraryAssetsFolder) + "/x", fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    const int dir = parent->dir.get();
    auto names = fs.list_directory(dir);
    if (!names) return std::unexpected(io_error_to_api_error(names.error()));
    for (const auto& entry : *names) {
        // Paths come from JSON text, which is UTF-8, so a name that is not cannot be matched
        // against them and is left alone.
        if (!is_valid_utf8(entry.name)) continue;
        // Compares the folder and name joined by a slash with the recorded text, the same form
        // copy_snapshot_assets stores.
        if (referenced->contains(std::string(kLibraryAssetsFolder) + "/" + entry.name)) continue;
        std::optional<FileKind> kind = entry.kind;
        // A directory listing does not give the kind on every file system, so it is asked for
        // where it is missing. The link itself is judged, not its target.
        if (!kind) {
            const auto st = fs.stat_at(dir, entry.name, FollowLinks::No);
            if (!st) return std::unexpected(io_error_to_api_error(st.error()));
            kind = st->kind;
        }
        // Folders, links and other special files stay, whatever their name.
        if (*kind != FileKind::Regular) continue;
        // A file that is already gone counts as removed. Another error stops the sweep part way;
        // what was removed stays removed, and a later sweep can take the rest.
        if (auto removed = fs.remove_at(dir, entry.name, RemoveKind::File); !removed && removed.error().value() != ENOENT) {
            return std::unexpected(io_error_to_api_error(removed.error()));
        }
    }
    return {};
}

}  // namespace corvalen::local_authoring
