/*
 * Answers the asset routes and reads stored asset files for other callers. An upload takes three
 * requests: an intent creates a record with status "uploading", the upload stores the bytes and
 * notes "upload_size", and the completion checks the stored file and settles the record as "ready"
 * or "failed". The handlers change the session's state in place and leave committing it, or
 * putting it back after a failure, to the request's entry. Content is handed out for ready assets
 * only, and the completion and the content readers share read_asset_file, which bounds the bytes
 * held in memory.
 */
#include <fcntl.h>

#include <algorithm>
#include <array>

#include "api/api_internal.h"
#include "corvalen/asset_validation/portable.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/validation/asset_kinds.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring {
namespace {

using detail::ApiRequest;
using detail::member_or_null;
using Answer = std::expected<Json, LocalApiError>;

// Compared with the number of records of every status, so unfinished and failed uploads use up
// places too.
constexpr std::size_t kMaxAssets = 2000;
constexpr std::size_t kMaxAssetNameChars = 200;
constexpr std::size_t kMaxMimeTypeChars = 200;
constexpr std::array<std::string_view, 9> kAssetKinds = {"image",        "texture",       "character_image",
                                                         "audio",        "effect",        "model",
                                                         "avatar_model", "avatar_motion", "gltf_dependency"};

constexpr std::string_view kSizeOutOfRange = "素材の容量が上限を超えているか空です。";

// The limit depends on the kind, so the intent, the upload and the completion each ask here with
// the kind of the record or request.
std::uint64_t size_limit_of(std::string_view kind) {
    return kind == "avatar_motion" ? asset_validation::kMaxMotionBytes : asset_validation::kMaxAssetBytes;
}

// Built from the same constants the checks use, so the limits a client is told are those that are
// enforced.
Json asset_policy() {
    Json kinds = Json::array();
    for (const auto kind : kAssetKinds) kinds.push_back(kind);
    return Json::object({{"allowed_kinds", std::move(kinds)},
                         {"max_asset_bytes", asset_validation::kMaxAssetBytes},
                         {"max_assets", kMaxAssets},
                         {"max_motion_bytes", asset_validation::kMaxMotionBytes},
                         {"max_name_chars", kMaxAssetNameChars}});
}

// A missing member and one that is not a string both read as empty text.
std::string text_of(const Json& record, std::string_view key) {
    const Json& value = member_or_null(record, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Accepts a count stored as either integer type: a signed 12 gives 12, while -1, 12.0 and "12"
// give nothing.
std::optional<std::uint64_t> unsigned_of(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// The id is one segment of the path, and request paths are decoded segment by segment, so it is
// percent-encoded here.
std::string asset_link(std::string_view id, std::string_view last) {
    std::string url = "/api/assets/";
    percent_encode_into(id, url);
    url += '/';
    url += last;
    return url;
}

// The stored file of `record`, read whole; at most `limit` bytes, else
// `too_large` (also for an empty file); `grown` when it grows past the limit
// while it is read.
std::expected<std::vector<std::uint8_t>, LocalApiError> read_asset_file(const std::filesystem::path& root,
                                                                        const Json& record, std::uint64_t limit,
                                                                        FileSystem& fs,
                                                                        const AssetSpanChoice* choose = nullptr,
                                                                        std::uint64_t* size = nullptr) {
    // Only the refusal matters here; the file itself is opened below relative to its parent
    // folder's descriptor.
    auto resolved = resolve_asset_file(root, record, fs);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto parent = open_parent(root, text_of(record, "path"), fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from waiting when the entry is a FIFO. The kind is then checked on the open descriptor.
    auto opened = fs.open_at(parent->dir.get(), parent->leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (!opened) {
        if (opened.error() == std::errc::no_such_file_or_directory) return std::unexpected(not_found_error());
        return std::unexpected(io_error_to_api_error(opened.error()));
    }
    Fd file(fs, *opened);
    // Asks the descriptor and not the path, so kind and size belong to the very file that is read
    // below.
    const auto st = fs.stat_fd(file.get());
    if (!st) return std::unexpected(io_error_to_api_error(st.error()));
    if (st->kind != FileKind::Regular) {
        return std::unexpected(api_error("unsafe_path", "素材は通常ファイルにしてください。"));
    }
    if (st->size == 0 || st->size > limit) return std::unexpected(invalid_request_error(kSizeOutOfRange));
    // The size of the whole file, also when only a span of it is read.
    if (size != nullptr) *size = st->size;
    // The caller picks the span once the size is known; only that part is read, and the growth
    // check below does not apply.
    if (choose != nullptr) {
        const AssetSpan span = (*choose)(st->size);
        return read_file_span(fs, file.get(), st->size, span.first, span.count);
    }
    // One spare byte shows a file that grows while it is read; the buffer
    // never exceeds limit + 1 bytes.
    const auto grown = [] { return std::unexpected(invalid_request_error("素材の容量が上限を超えています。")); };
    // For a file of 100 bytes the buffer has 101: the first read may give 100, the next gives 0
    // and the loop ends. A full buffer therefore means the file has grown since its size was
    // taken.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st->size) + 1);
    std::size_t got = 0;
    while (true) {
        if (got == bytes.size()) {
            // The buffer exceeds the limit only at limit + 1 bytes, and being full then proves
            // that the file is too large. Until then it doubles, capped at that size.
            if (bytes.size() > limit) return grown();
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, bytes.size() * 2)));
        }
        const auto n = fs.read(file.get(), bytes.data() + got, bytes.size() - got);
        if (!n) return std::unexpected(io_error_to_api_error(n.error()));
        // A read may give fewer bytes than asked for, so only 0 marks the end.
        if (*n == 0) break;
        got += *n;
    }
    if (got > limit) return grown();
    // Drops the spare byte and any room left over from doubling.
    bytes.resize(got);
    // The file had content when its size was taken but may have been cut to nothing before the
    // read.
    if (bytes.empty()) return std::unexpected(invalid_request_error(kSizeOutOfRange));
    return bytes;
}

// Points into the state, so changes through it change the project's record; it must not be used
// once that record is removed. A record that is not an object counts as absent, which lets the
// handlers set members without a check.
Json* find_asset(ProjectState& state, std::string_view id) {
    const auto it = state.assets.find(id);
    return it == state.assets.end() || !it->second.is_object() ? nullptr : &it->second;
}

bool is_uploading(const Json& record) { return text_of(record, "status") == "uploading"; }

// POST /assets/upload-intents
Answer create_upload_intent(ProjectState& state, const Json& body) {
    // Every check comes before the insertion, so a refused intent leaves the state unchanged.
    auto name = require_text_field(body, "name", kMaxAssetNameChars);
    if (!name) return std::unexpected(std::move(name.error()));
    auto kind = require_text_field(body, "kind", kMaxMimeTypeChars);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (std::find(kAssetKinds.begin(), kAssetKinds.end(), *kind) == kAssetKinds.end()) {
        return std::unexpected(invalid_request_error("素材の種類が不正です。"));
    }
    auto mime = require_text_field(body, "mime_type", kMaxMimeTypeChars);
    if (!mime) return std::unexpected(std::move(mime.error()));
    if (!validation::asset_kind_accepts_mime(*kind, *mime)) {
        return std::unexpected(invalid_request_error("素材の形式が種類に合いません。"));
    }
    // This is the declared size. The record keeps it, and both the upload and the completion
    // compare the real bytes with it.
    const auto size = unsigned_of(member_or_null(body, "size"));
    if (!size || *size == 0 || *size > size_limit_of(*kind)) {
        return std::unexpected(invalid_request_error(kSizeOutOfRange));
    }
    if (state.assets.size() >= kMaxAssets) {
        return std::unexpected(invalid_request_error("素材は2000個までです。"));
    }
    // The file name comes from the new id and an extension chosen by kind and type; the name the
    // author gave never becomes part of a path.
    const std::string id = new_local_id("asset");
    const std::string path = "assets/" + id + "." + std::string(validation::asset_file_extension(*kind, *mime));
    state.assets.insert_or_assign(id, Json::object({{"created_at", now_epoch_ms()},
                                                    {"id", id},
                                                    {"kind", *kind},
                                                    {"metadata", Json::object()},
                                                    {"mime_type", *mime},
                                                    {"name", *name},
                                                    {"owner", "local-author"},
                                                    {"path", path},
                                                    {"size", *size},
                                                    {"status", "uploading"}}));
    return Json::object({{"id", id},
                         {"policy", asset_policy()},
                         {"status", "uploading"},
                         {"upload_url", asset_link(id, "upload")}});
}

// PUT /assets/{id}/upload
Answer upload_asset_bytes(ProjectSession& session, std::string_view id,
                          const std::optional<std::span<const std::uint8_t>>& raw) {
    // Stores the body but leaves the status at "uploading", so the bytes may be sent again until
    // the completion settles the record.
    Json* record = find_asset(session.state, id);
    if (record == nullptr) return std::unexpected(not_found_error());
    if (!is_uploading(*record)) return std::unexpected(invalid_request_error("アップロード中の素材ではありません。"));
    const auto declared = unsigned_of(member_or_null(*record, "size"));
    // A request without a raw body counts as 0 bytes and is refused just below, so `raw` holds a
    // value wherever it is dereferenced later.
    const std::uint64_t given = raw ? raw->size() : 0;
    if (given == 0 || given > size_limit_of(text_of(*record, "kind"))) {
        return std::unexpected(invalid_request_error(kSizeOutOfRange));
    }
    // The size must match exactly: 1,000 declared and 999 sent is refused before anything is
    // written.
    if (!declared || *declared != given) {
        return std::unexpected(invalid_request_error("素材の容量が申告と異なります。"));
    }
    if (auto path = resolve_asset_file(session.root, *record, *session.fs); !path) return std::unexpected(std::move(path.error()));
    const std::string_view bytes(reinterpret_cast<const char*>(raw->data()), raw->size());
    // "upload_size" is set only after this write succeeded; the completion takes it as the sign
    // that the bytes are there.
    if (auto written = write_file_atomic(session.root, text_of(*record, "path"), bytes, *session.fs); !written) {
        return std::unexpected(std::move(written.error()));
    }
    (*record)["upload_size"] = given;
    return asset_json_view(*record);
}

// POST /assets/{id}/complete. A check that refuses the file settles the
// upload: the record says "failed" and why (`rejection_reason`), and the
// refusal is answered; a request that failed for any other reason leaves
// the upload to be checked again.
Answer complete_asset_upload(ProjectSession& session, std::string_view id, ApiRequest& request) {
    Json* record = find_asset(session.state, id);
    if (record == nullptr) return std::unexpected(not_found_error());
    // Both signs are needed: the status shows that the record is not settled yet, "upload_size"
    // that an upload has landed.
    if (!is_uploading(*record) || !unsigned_of(member_or_null(*record, "upload_size"))) {
        return std::unexpected(invalid_request_error("素材のアップロードが終わっていません。"));
    }
    // Reads the file back from disk, so the check and the hash cover what is stored and not what
    // the upload request carried. A failure up to the size comparison leaves the record as it was,
    // and the completion can be asked for again.
    auto bytes = read_asset_file(session.root, *record, size_limit_of(text_of(*record, "kind")), *session.fs);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Compares with the declared "size" again, since the file may have changed between the two
    // requests.
    if (!json_equal(Json(static_cast<std::uint64_t>(bytes->size())), member_or_null(*record, "size"))) {
        return std::unexpected(invalid_request_error("素材の容量が申告と異なります。"));
    }
    auto metadata = asset_validation::validate_asset(*record, *bytes);
    if (!metadata) {
        (*record)["status"] = "failed";
        (*record)["rejection_reason"] = metadata.error().message;
        // With the status at "failed" and this member gone, neither the upload nor the completion
        // accepts the record any more; another try needs a new intent.
        record->erase("upload_size");
        // Without this the entry would put the state back after the error, and the record would
        // still say "uploading" with no reason kept.
        request.commits_refusal = true;
        return std::unexpected(api_error(metadata.error().code, metadata.error().message));
    }
    (*record)["metadata"] = metadata->is_object() ? std::move(*metadata) : Json::object();
    (*record)["content_hash"] =
        detail::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    (*record)["status"] = "ready";
    // Only needed between upload and completion; a ready record keeps "size" and the hash of the
    // same bytes that were checked.
    record->erase("upload_size");
    return asset_json_view(*record);
}

// Lists every record whatever its status, so unfinished and failed uploads show up too.
Answer list_assets(const ProjectState& state) {
    Json assets = Json::array();
    for (const auto& [id, record] : state.assets) assets.push_back(asset_json_view(record));
    return Json::object({{"assets", std::move(assets)}});
}

}  // namespace

std::expected<AssetContent, LocalApiError> require_ready_asset(const std::filesystem::path& root,
                                                               const JsonMap& assets, std::string_view asset_id,
                                                               FileSystem& fs, const AssetSpanChoice* choose) {
    const auto it = assets.find(asset_id);
    // An unknown id is passed on as a null record, so it gets the same not_found answer as an
    // asset that is not ready.
    const Json* record = is_ready_asset(it == assets.end() ? nullptr : &it->second);
    if (record == nullptr) return std::unexpected(not_found_error());
    std::uint64_t size = 0;
    // Uses the general limit for every kind; the smaller limit for motions was applied when the
    // asset was uploaded. `size` receives the full file size even if `choose` picks a span.
    auto bytes = read_asset_file(root, *record, asset_validation::kMaxAssetBytes, fs, choose, &size);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::string mime = text_of(*record, "mime_type");
    // A record without a usable type is still served, as plain binary data.
    if (mime.empty()) mime = "application/octet-stream";
    return AssetContent{std::move(*bytes), std::move(mime), size};
}

std::expected<AssetContent, LocalApiError> read_asset_content(ProjectSession& session, std::string_view asset_id) {
    // Held until the function returns, so the reload and the read of the file happen under one
    // lock. The reload must come first, or the id would be looked up in a state the disk may have
    // moved past.
    auto lock = acquire_project_lock(session.root, *session.fs);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (auto reloaded = reload_session_state(session); !reloaded) return std::unexpected(std::move(reloaded.error()));
    return read_asset_bytes(session, asset_id);
}

std::expected<AssetContent, LocalApiError> read_asset_content(ProjectSession& session, std::string_view asset_id,
                                                              const AssetSpanChoice& choose) {
    // Takes the same steps in the same order as the overload above; `choose` is passed on by
    // address for the length of this call only.
    auto lock = acquire_project_lock(session.root, *session.fs);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (auto reloaded = reload_session_state(session); !reloaded) return std::unexpected(std::move(reloaded.error()));
    return read_asset_bytes(session, asset_id, &choose);
}

namespace detail {

// Looks at the number of segments, the method and the later segments, but not at the first one, so
// the caller must pass only paths under "/assets". For example, PUT with the segments assets, a1,
// upload stores the bytes of a1.
std::optional<Answer> route_asset_request(ProjectSession& session, ApiRequest& request) {
    const auto& s = request.segments;
    const std::string& m = request.method;
    if (s.size() == 1 && m == "GET") return list_assets(session.state);
    if (s.size() == 2 && m == "GET" && s[1] == "policy") return asset_policy();
    if (s.size() == 2 && m == "POST" && s[1] == "upload-intents") return create_upload_intent(session.state, request.body);
    if (s.size() == 3 && m == "PUT" && s[2] == "upload") return upload_asset_bytes(session, s[1], request.raw);
    if (s.size() == 3 && m == "POST" && s[2] == "complete") return complete_asset_upload(session, s[1], request);
    // Nothing, as opposed to an error, tells the caller that no asset route matched. An unknown
    // asset id on a matching route is answered with not_found instead.
    return std::nullopt;
}

}  // namespace detail
}  // namespace corvalen::local_authoring
