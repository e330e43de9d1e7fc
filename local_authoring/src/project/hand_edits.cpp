// Intake of hand edits of the two root files. Each open and reload compares
// world.json and manifest.json, as JSON values, with what the state would
// write; formatting and key order therefore never count as an edit.

#include <fcntl.h>
#include <openssl/evp.h>

#include <set>

#include "corvalen/asset_validation/portable.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project.h"
#include "documents/package_view.h"
#include "editing/draft_archive.h"
#include "project/store_internal.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring {
namespace {

constexpr std::size_t kMaxWorldNameChars = 120;
// The most asset entries a hand-edited manifest may list.
constexpr std::size_t kMaxManifestAssets = 2000;
// Longest asset id, in bytes.
constexpr std::size_t kMaxAssetIdBytes = 200;
// Largest stored asset file: 96 MiB, the upload limit of any asset kind.
constexpr std::uint64_t kMaxAssetFileBytes = std::uint64_t{96} << 20;

std::unexpected<LocalApiError> fail(LocalApiError e) { return std::unexpected(std::move(e)); }

bool is_text(const Json& object, const char* key, std::string_view expected) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The result refers either into `object` or to a shared null, so it is valid only while `object`
// lives and that member stays in place. A missing key and an explicit null look the same to the
// caller.
const Json& member_or_null(const Json& object, const char* key) {
    static const Json kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

// Gives two lowercase digits per byte, high half first: 0xAB becomes "ab", and a SHA-256 digest
// becomes 64 characters.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest with SHA-256 fails only on allocation failure inside
    // OpenSSL; an empty digest then shows up as a mismatch, never as a crash.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) length = 0;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

// A hand-listed file is checked like an upload: its bytes must be what the
// record's kind and type say, and the check describes them.
std::expected<Json, LocalApiError> validate_asset(const Json& record, std::string_view bytes) {
    const std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto metadata = asset_validation::validate_asset(record, content);
    if (!metadata) return std::unexpected(api_error(metadata.error().code, metadata.error().message));
    return std::move(*metadata);
}

// Reads an asset file of at most kMaxAssetFileBytes, refusing links.
std::expected<std::string, LocalApiError> read_asset_bytes(const std::filesystem::path& root,
                                                           const std::string& relative, FileSystem& fs) {
    auto parent = open_parent(root, relative, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. O_NONBLOCK
    // keeps the open from hanging on a FIFO with no writer, which the kind check below then
    // refuses.
    auto opened = fs.open_at(parent->dir.get(), parent->leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (!opened) return fail(io_error_to_api_error(opened.error()));
    Fd file(fs, *opened);
    // Kind and size are asked of the open descriptor, not of the name, so they describe the very
    // file that is read below even if the name is replaced meanwhile.
    const auto st = fs.stat_fd(file.get());
    if (!st) return fail(io_error_to_api_error(st.error()));
    if (st->kind != FileKind::Regular) return fail(api_error("unsafe_path", "素材は通常ファイルにしてください。"));
    // The size is bounded before it is used for the allocation below.
    if (st->size == 0 || st->size > kMaxAssetFileBytes) return fail(invalid_request_error("素材の容量が不正です。"));
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st->size));
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the buffer is full or
    // the file ends. Bytes appended after the size was taken are not read.
    while (got < bytes.size()) {
        const auto n = fs.read(file.get(), bytes.data() + got, bytes.size() - got);
        if (!n) return fail(io_error_to_api_error(n.error()));
        if (*n == 0) break;
        got += *n;
    }
    // A file that shrank while it was read is taken as it now is.
    bytes.resize(got);
    if (bytes.empty()) return fail(invalid_request_error("素材の容量が不正です。"));
    return bytes;
}

}  // namespace

// An absent world.json counts as no edit and leaves the state as it is. The caller is not told
// whether an edit was taken in; take_in_world_json itself reports that.
std::expected<void, LocalApiError> sync_world_json_edits(const std::filesystem::path& root, ProjectState& state,
                                                         FileSystem& fs) {
    if (!project_file_exists(root, kWorldPackagePath, fs)) return {};
    auto file = read_json_file(root, kWorldPackagePath, fs);
    if (!file) return std::unexpected(std::move(file.error()));
    auto taken = detail::take_in_world_json(*file, state);
    if (!taken) return std::unexpected(std::move(taken.error()));
    return {};
}

std::expected<void, LocalApiError> sync_manifest_edits(const std::filesystem::path& root, ProjectState& state,
                                                       FileSystem& fs) {
    // The manifest is derived from the state: a deleted one is simply
    // written anew by the next commit, it is no reason to refuse the project.
    if (!project_file_exists(root, kManifestPath, fs)) return {};
    auto file = read_json_file(root, kManifestPath, fs);
    if (!file) return std::unexpected(std::move(file.error()));
    auto taken = detail::take_in_manifest(root, *file, state, fs);
    if (!taken) return std::unexpected(std::move(taken.error()));
    return {};
}

// Returns false when the file matches what the state derives, true when its name, settings or
// document were taken into the state. On an error the state is as it was before the call.
std::expected<bool, LocalApiError> detail::take_in_world_json(const Json& world_file, ProjectState& state) {
    const Json* file = &world_file;
    if (detail::package_equals(detail::world_package_view(state), *file)) return false;

    // Every check comes before the first change, so a bad file changes nothing.
    auto name = require_text_field(*file, "name", kMaxWorldNameChars);
    if (!name) return std::unexpected(std::move(name.error()));
    if (!is_text(*file, "kind", "world") || !is_text(*file, "schema_version", "1.0.0")) {
        return fail(invalid_request_error("world.jsonの形式が不正です。"));
    }
    const Json& document = member_or_null(*file, "document");
    if (auto r = parse_and_check_world_document(document); !r) return std::unexpected(std::move(r.error()));
    const auto settings_it = file->find("settings");
    // A file without a "settings" key resets the world to the default settings; the ones in the
    // state are not kept.
    Json settings = settings_it == file->end() ? default_world_settings() : *settings_it;
    if (auto r = check_world_settings(settings); !r) return std::unexpected(std::move(r.error()));

    // With an active draft the edit goes into that draft. Otherwise the document is compared with
    // the source version that the file mirrors, and a difference starts a new draft, so the
    // version itself is not changed.
    if (auto draft = state.drafts.find(state.active_draft_id); draft != state.drafts.end()) {
        Json& record = draft->second;
        // An edit of only the name or the settings skips this block, so the draft keeps its
        // revision and its undo history.
        if (!json_equal(member_or_null(record, "document"), document)) {
            if (!record.is_object()) record = Json::object();
            // The next revision is worked out before the record is written to, as `old_revision`
            // may refer into it. A stored 7 gives 8; a missing, negative or non-integer value
            // gives 1.
            const Json& old_revision = member_or_null(record, "draft_revision");
            const std::uint64_t revision = old_revision.is_number_unsigned() ? old_revision.get<std::uint64_t>() + 1
                                           : old_revision.is_number_integer() && old_revision.get<std::int64_t>() >= 0
                                               ? static_cast<std::uint64_t>(old_revision.get<std::int64_t>()) + 1
                                               : 1;
            record["document"] = document;
            record["draft_revision"] = revision;
            // The undo history refers to the old document; it cannot apply
            // to the edited one.
            record["history"] = Json::array();
            record["redo"] = Json::object();
            detail::cut_archived_history(record);
        }
    } else if (const Json* mirrored = mirrored_source_version(state);
               mirrored != nullptr && !json_equal(member_or_null(*mirrored, "document"), document)) {
        // The new draft record needs the id of its world, so a world without a text id ends the
        // intake here, before the state is touched.
        const Json& world_id = member_or_null(state.world, "id");
        if (!world_id.is_string()) return fail(not_found_error());
        const std::string draft_id = new_local_id("draft");
        state.drafts.emplace(draft_id,
                             new_draft_record(draft_id, world_id.get_ref<const std::string&>(), *name, document));
        // validate_project_state refuses a state whose active id names no entry in `drafts`, so
        // the id is set together with the new entry.
        state.active_draft_id = draft_id;
    }
    // The world may still be null here, which parse_state lets through; it has to be an object
    // before members are set.
    if (!state.world.is_object()) state.world = Json::object();
    state.world["name"] = *name;
    state.world["settings"] = std::move(settings);
    return true;
}

// Goes through the listed assets and rebuilds the record of each one that differs from the state.
// Records are stored as the loop runs, so an error at a later element leaves earlier ones changed;
// reload_project_state_reading passes a fresh copy and drops it on error.
std::expected<bool, LocalApiError> detail::take_in_manifest(const std::filesystem::path& root,
                                                            const Json& manifest, ProjectState& state,
                                                            FileSystem& fs) {
    if (json_equal(manifest, build_manifest(state))) return false;

    const Json& version = member_or_null(manifest, "format_version");
    // Only an integer 1 passes; the text "1" and the fraction 1.0 do not.
    const bool version_one = (version.is_number_unsigned() && version.get<std::uint64_t>() == 1) ||
                             (version.is_number_integer() && version.get<std::int64_t>() == 1);
    if (!manifest.is_object() || !is_text(manifest, "format", "tessil-world") || !version_one ||
        !is_text(manifest, "schema_version", "1.0.0") || !is_text(manifest, "document", "world.json")) {
        return fail(invalid_request_error("manifest.jsonの形式が不正です。"));
    }
    const Json& assets = member_or_null(manifest, "assets");
    if (!assets.is_array() || assets.size() > kMaxManifestAssets) {
        return fail(invalid_request_error("素材一覧は2,000件以下の配列で指定してください。"));
    }
    // Built once before the loop, so each element is compared with the state as it was on entry,
    // not with records the loop has already replaced.
    const Json current = build_manifest_assets(state);
    std::set<std::string> seen;
    for (const Json& element : assets) {
        const Json& id = member_or_null(element, "id");
        if (!id.is_string() || id.get_ref<const std::string&>().empty() ||
            id.get_ref<const std::string&>().size() > kMaxAssetIdBytes) {
            return fail(invalid_request_error("素材IDが不正です。"));
        }
        const std::string& key = id.get_ref<const std::string&>();
        // Duplicates are looked for before the comparison with the state, so a repeated id is
        // refused even when both entries are unchanged.
        if (!seen.insert(key).second) return fail(invalid_request_error("素材IDが重複しています。"));
        bool unchanged = false;
        for (const Json& entry : current) {
            if (json_equal(entry, element)) {
                unchanged = true;
                break;
            }
        }
        // An entry equal to one the state derives, at whatever position, needs no work: its file
        // is neither read nor hashed again.
        if (unchanged) continue;
        const Json& included = member_or_null(element, "included");
        if (!included.is_boolean()) return fail(invalid_request_error("素材の同梱状態を指定してください。"));

        Json record = element;
        // Owner and status are set here whatever the element says. Only a "ready" record has its
        // file resolved by validate_project_state, so an asset that is not included may lack one.
        record["owner"] = "local-author";
        record["status"] = included.get<bool>() ? "ready" : "missing";
        const Json& given_metadata = member_or_null(element, "metadata");
        // `given_metadata` refers into the manifest element, not into `record`, so it still holds
        // the hand-written values after the record's metadata is replaced below.
        record["metadata"] = element.contains("metadata") ? given_metadata : Json::object();
        if (included.get<bool>()) {
            auto path = resolve_asset_file(root, record, fs);
            if (!path) return fail(std::move(path.error()));
            auto bytes = read_asset_bytes(root, record["path"].get<std::string>(), fs);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            auto metadata = validate_asset(record, *bytes);
            if (!metadata) return std::unexpected(std::move(metadata.error()));
            // The check's own result wins; only "source" and "license" are carried over, and only
            // where the result lacks them. From a hand-written license and width, the license is
            // kept while any width comes from the check.
            if (metadata->is_object() && given_metadata.is_object()) {
                for (const char* carried : {"source", "license"}) {
                    if (const auto it = given_metadata.find(carried);
                        it != given_metadata.end() && !metadata->contains(carried)) {
                        (*metadata)[carried] = *it;
                    }
                }
            }
            record["metadata"] = std::move(*metadata);
            // Size and hash come from the bytes just read and replace whatever the manifest
            // claimed for them.
            record["size"] = static_cast<std::uint64_t>(bytes->size());
            record["content_hash"] = sha256_hex(*bytes);
        }
        // `key` refers to the id in the manifest element, so moving `record` away does not disturb
        // it. An existing record is replaced whole, not merged.
        state.assets.insert_or_assign(key, std::move(record));
    }
    // Also reached when every element matched and the manifest differed elsewhere, for example in
    // a left-out entry. The loop only adds or replaces, so an asset that is no longer listed keeps
    // its record in the state.
    return true;
}

}  // namespace corvalen::local_authoring
