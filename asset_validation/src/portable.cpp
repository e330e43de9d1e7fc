/*
 * Checks one asset, given as a path or as bytes, against the JSON record that describes it. The
 * path-based entry points open the file once and then measure and read it through that one
 * descriptor, so a path that is replaced midway cannot change what is checked. The portable checks
 * all end in check_content, which runs validate_asset for the rules of the kind and then compares
 * the result with the recorded MIME type and license. validate_asset can also be called alone and
 * makes none of those comparisons. Nothing is kept between calls, and success returns the
 * validator's metadata.
 */
#include "corvalen/asset_validation/portable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "corvalen/asset_validation/audio.h"
#include "corvalen/asset_validation/effect.h"
#include "corvalen/asset_validation/gltf.h"
#include "corvalen/asset_validation/image.h"
#include "corvalen/asset_validation/model.h"
#include "corvalen/files/unique_fd.h"
#include "corvalen/validation/asset_kinds.h"

namespace corvalen::asset_validation {
namespace {

constexpr std::string_view kSizeText = "素材の容量が不正です。";
constexpr std::string_view kMotionText = "VRMAモーションを指定してください。";
constexpr std::string_view kReadText = "素材ファイルを読み込めません。";
// A whole-file read stops one byte past the largest asset, so a file that
// grew after its size was checked is seen as changed.
constexpr std::size_t kMaxReadBytes = kMaxAssetBytes + 1;
// The 12-byte GLB header plus the 8-byte header of the first chunk; the JSON text starts right
// after.
constexpr std::size_t kGlbHeaderBytes = 20;

bool is_model_kind(std::string_view kind) {
    return kind == "model" || kind == "avatar_model" || kind == "avatar_motion";
}

// The result points into `object` and lives no longer than it. A non-object gives null, which lets
// lookups be chained, while a key that holds JSON null gives a non-null pointer.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A missing key, a non-string and a recorded "" all give an empty string; a caller that must tell
// them apart uses member().
std::string string_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Little-endian: 02 00 00 00 gives 2. The caller guarantees four readable bytes. Widening before
// the shift keeps b[3] << 24 out of signed overflow.
std::uint32_t u32_at(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// The motion rules that follow a successful model check.
std::expected<void, AssetError> check_motion(std::span<const std::uint8_t> bytes, const Json& metadata) {
    // The container is parsed here because the extension sits in the glTF JSON, while the caller
    // has only the metadata of the model check.
    auto container = parse_gltf_container(bytes);
    if (!container) {
        return std::unexpected(container.error());
    }
    const bool is_glb = bytes.size() >= 4 && bytes[0] == 'g' && bytes[1] == 'l' && bytes[2] == 'T' && bytes[3] == 'F';
    const Json* extensions = member(container->json, "extensions");
    const Json* animation = extensions != nullptr ? member(*extensions, "VRMC_vrm_animation") : nullptr;
    const Json* duration = member(metadata, "duration_ms");
    // The JSON type keeps signed and unsigned integers apart, so both forms are tested, each in
    // its own type. Both bounds are inclusive; a floating-point duration is refused.
    const bool duration_ok =
        duration != nullptr && ((duration->is_number_unsigned() && duration->get<std::uint64_t>() >= 1 &&
                                 duration->get<std::uint64_t>() <= kMaxMotionDurationMs) ||
                                (duration->is_number_integer() && !duration->is_number_unsigned() &&
                                 duration->get<std::int64_t>() >= 1 &&
                                 duration->get<std::int64_t>() <= static_cast<std::int64_t>(kMaxMotionDurationMs)));
    // A motion must be binary GLB, so a glTF in plain JSON fails here even when it parses. An
    // extension that is present but null counts as missing.
    if (!is_glb || bytes.size() > kMaxMotionBytes || animation == nullptr || animation->is_null() || !duration_ok) {
        return std::unexpected(invalid_request(std::string(kMotionText)));
    }
    return {};
}

AssetError read_error() { return asset_error("io_error", std::string(kReadText)); }
AssetError archive_error(std::string_view text) { return asset_error("invalid_archive", std::string(text)); }

// Reads up to `limit` bytes from the current position; fewer only at the end
// of the file.
std::expected<std::vector<std::uint8_t>, AssetError> read_up_to(int fd, std::size_t limit) {
    std::vector<std::uint8_t> out;
    std::size_t filled = 0;
    while (filled < limit) {
        // The buffer grows by at most 1 MiB per turn, so memory follows what the file holds and
        // not the limit.
        const std::size_t chunk = std::min<std::size_t>(limit - filled, 1 << 20);
        out.resize(filled + chunk);
        const ssize_t got = ::read(fd, out.data() + filled, chunk);
        if (got < 0) {
            // An interrupted read delivered nothing and `filled` is unchanged, so the next turn
            // asks for the same range again.
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(read_error());
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Cuts off the zero-filled tail that the last resize added but no read filled.
    out.resize(filled);
    return out;
}

// A missing list passes, and so does an element without `uri`, since glTF can keep that data in
// the GLB's binary chunk or in a buffer view. Only the prefix "data:" is tested, in lower case;
// the payload behind it is not looked at.
std::expected<void, AssetError> check_uri_list(const Json& document, std::string_view key) {
    const Json* list = member(document, key);
    if (list == nullptr) {
        return {};
    }
    if (!list->is_array()) {
        return std::unexpected(archive_error("glTFのbuffersとimagesは配列にしてください。"));
    }
    for (const Json& element : *list) {
        const Json* uri = member(element, "uri");
        if (uri == nullptr) {
            continue;
        }
        if (!uri->is_string() || uri->get_ref<const std::string&>().size() < 5 ||
            !uri->get_ref<const std::string&>().starts_with("data:")) {
            return std::unexpected(archive_error("外部URIや相対ファイルを参照するglTFは同梱できません。"));
        }
    }
    return {};
}

// A world ZIP resolves no external URI, so a model must carry its buffers
// and images inside itself. `bytes` is the whole file.
std::expected<void, AssetError> check_self_contained_gltf(std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    // Without the GLB magic the whole file is taken as JSON text.
    std::span<const std::uint8_t> json_bytes = bytes;
    if (size >= 4 && bytes[0] == 'g' && bytes[1] == 'l' && bytes[2] == 'T' && bytes[3] == 'F') {
        if (size < kGlbHeaderBytes) {
            return std::unexpected(archive_error("GLBのヘッダーが不正です。"));
        }
        const std::uint8_t* h = bytes.data();
        const std::uint32_t chunk_length = u32_at(h + 12);
        // The stated total must equal the file size, and the first chunk must fit behind the 20
        // header bytes: a 100-byte file allows a chunk of at most 80. The size test above keeps
        // this subtraction from wrapping.
        if (u32_at(h + 4) != 2 || u32_at(h + 8) != size || chunk_length > size - kGlbHeaderBytes ||
            u32_at(h + 16) != 0x4E4F534A) {
            return std::unexpected(archive_error("GLBのヘッダーが不正です。"));
        }
        json_bytes = bytes.subspan(kGlbHeaderBytes, chunk_length);
    }
    auto document = parse_json_value(std::string_view(reinterpret_cast<const char*>(json_bytes.data()), json_bytes.size()));
    if (!document) {
        return std::unexpected(archive_error("glTFのJSONが不正です。"));
    }
    const Json* asset = member(*document, "asset");
    const Json* version = asset != nullptr ? member(*asset, "version") : nullptr;
    // The version must be the string "2.0"; a JSON number 2.0 is refused.
    if (version == nullptr || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
        return std::unexpected(archive_error("glTF 2.0素材が必要です。"));
    }
    if (auto buffers = check_uri_list(*document, "buffers"); !buffers) {
        return buffers;
    }
    return check_uri_list(*document, "images");
}

// The file itself: a regular file of the size the caller measured.
std::expected<void, AssetError> check_file_status(int fd, std::uint64_t expected_size) {
    // Asking the descriptor, not the path, describes the file that will be read, even if the name
    // now leads elsewhere.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::unexpected(read_error());
    }
    // The regular-file test matters because a read-only open also succeeds on directories and
    // FIFOs.
    if (expected_size > kMaxAssetBytes || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != expected_size) {
        return std::unexpected(archive_error(kSizeText));
    }
    return {};
}

// Everything that is about the content, on the whole file's bytes.
std::expected<Json, AssetError> check_content(const Json& asset, std::span<const std::uint8_t> bytes) {
    const std::string kind = string_member(asset, "kind");
    std::string mime_type = string_member(asset, "mime_type");
    const Json* recorded_metadata = member(asset, "metadata");
    // The metadata's type is used only when the asset has no string of its own; a recorded empty
    // string stays and is not replaced.
    if (!member(asset, "mime_type") || !member(asset, "mime_type")->is_string()) {
        mime_type = recorded_metadata != nullptr ? string_member(*recorded_metadata, "mime_type") : std::string();
    }
    // The license inside the metadata wins over the asset's own. The first may be any non-null
    // value, the second must be an object.
    const Json* declared_license = nullptr;
    if (const Json* inner = recorded_metadata != nullptr ? member(*recorded_metadata, "license") : nullptr;
        inner != nullptr && !inner->is_null()) {
        declared_license = inner;
    } else if (const Json* own = member(asset, "license"); own != nullptr && own->is_object()) {
        declared_license = own;
    }

    // Runs before the full validation, so a model that refers to outside files is reported with
    // this archive error first.
    if (is_model_kind(kind)) {
        if (auto contained = check_self_contained_gltf(bytes); !contained) {
            return std::unexpected(contained.error());
        }
    }
    auto metadata = validate_asset(asset, bytes);
    if (!metadata) {
        return std::unexpected(metadata.error());
    }
    if (!validation::asset_kind_accepts_mime(kind, mime_type)) {
        return std::unexpected(archive_error("素材の種別とMIME型が未対応です。"));
    }
    const Json* detected = member(*metadata, "mime_type");
    // Both sides are canonicalised, so a recorded "audio/mp3" matches a detected "audio/mpeg". A
    // recorded octet-stream claims nothing to compare. A glTF buffer is exempt because
    // validate_asset reports it as octet-stream, which would never equal its recorded type.
    if (detected != nullptr && detected->is_string() && mime_type != "application/octet-stream" &&
        canonical_mime_type(detected->get_ref<const std::string&>()) != canonical_mime_type(mime_type) &&
        !(kind == "gltf_dependency" && mime_type == "application/gltf-buffer")) {
        return std::unexpected(archive_error("素材のMIME型が実ファイルの内容と一致しません。"));
    }
    const Json* embedded_license = member(*metadata, "license");
    // Only an explicit boolean false forbids the export; a missing or non-boolean flag passes this
    // step.
    if (const Json* allow = embedded_license != nullptr ? member(*embedded_license, "allowRedistribution") : nullptr;
        allow != nullptr && allow->is_boolean() && !allow->get<bool>()) {
        return std::unexpected(asset_error("export_forbidden", "素材内のライセンスが再配布を許可していません。"));
    }
    // Licenses are compared only when both sides have one; a license on one side alone is no
    // mismatch.
    if (declared_license != nullptr && embedded_license != nullptr && !json_equal(*declared_license, *embedded_license)) {
        return std::unexpected(archive_error("素材ライセンスが実ファイルの内容と一致しません。"));
    }
    return metadata;
}

// Everything after the open, on the descriptor of the file to check.
std::expected<Json, AssetError> check_open_asset(int fd, const Json& asset, std::uint64_t expected_size) {
    // Comes before the read, so a file of the wrong size or type costs no read at all.
    if (auto status = check_file_status(fd, expected_size); !status) {
        return std::unexpected(status.error());
    }
    auto bytes = read_up_to(fd, kMaxReadBytes);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // Catches a change in either direction: with 100 bytes expected, a file cut to 60 or grown to
    // 150 fails.
    if (bytes->size() != expected_size) {
        return std::unexpected(archive_error("読み込み中に素材の容量が変更されました。"));
    }
    return check_content(asset, *bytes);
}

// ".." would climb out of the root, which O_NOFOLLOW does not prevent. An empty part comes from a
// leading, doubled or trailing slash. A NUL would cut the name short at c_str().
bool is_normal_component(std::string_view part) {
    return !part.empty() && part != "." && part != ".." && part.find('\0') == std::string_view::npos;
}

// `relative_path` inside `assets_root`, every component opened without
// following a link, the last one without waiting on a FIFO.
std::expected<files::UniqueFd, AssetError> open_inside(const std::filesystem::path& assets_root,
                                                       std::string_view relative_path) {
    const std::string& root = assets_root.native();
    if (root.empty() || root.find('\0') != std::string::npos) {
        return std::unexpected(read_error());
    }
    // The root itself may be a link; only the components below it may not.
    files::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (!dir.valid()) {
        return std::unexpected(read_error());
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = relative_path.find('/', start);
        // For "a/b.png" the first turn takes "a" and sets `start` to 2; the second finds no slash
        // and takes "b.png" as the last part. The copy gives openat the terminated string it
        // needs.
        const std::string part(relative_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (!is_normal_component(part)) {
            return std::unexpected(read_error());
        }
        const bool last = slash == std::string_view::npos;
        const int flags = last ? O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK
                               : O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW;
        // Each step starts from the directory already held open, so renaming or swapping a parent
        // that has been passed cannot redirect the walk.
        files::UniqueFd next(::openat(dir.get(), part.c_str(), flags));
        if (!next.valid()) {
            return std::unexpected(read_error());
        }
        if (last) {
            return next;
        }
        // The parent is given up only now, because `next` had to be opened relative to it.
        dir = std::move(next);
        start = slash + 1;
    }
}

}  // namespace

// Picks the validator by `kind` and returns its metadata. Sizes from 1 to kMaxAssetBytes are
// accepted. A missing or non-string kind becomes empty and falls through to the unsupported-kind
// error.
std::expected<Json, AssetError> validate_asset(const Json& asset, std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    if (size < 1 || size > kMaxAssetBytes) {
        return std::unexpected(invalid_request(std::string(kSizeText)));
    }
    const Json* kind_value = member(asset, "kind");
    const std::string kind = kind_value != nullptr && kind_value->is_string() ? kind_value->get<std::string>() : "";
    if (kind == "image" || kind == "texture" || kind == "character_image") {
        return validate_image(bytes);
    }
    if (kind == "audio") {
        return validate_audio(bytes);
    }
    if (kind == "effect") {
        return validate_effect_package(bytes);
    }
    if (is_model_kind(kind)) {
        auto metadata = validate_model(bytes, kMaxAssetBytes, kMaxAssetBytes);
        if (!metadata) {
            return metadata;
        }
        (*metadata)["self_contained"] = true;
        // Must follow validate_model, because check_motion takes `duration_ms` from the metadata
        // it returned.
        if (kind == "avatar_motion") {
            if (auto motion = check_motion(bytes, *metadata); !motion) {
                return std::unexpected(motion.error());
            }
        }
        return metadata;
    }
    if (kind == "gltf_dependency") {
        // Only a declared image type has its content checked; any other type, or none, is
        // described as a raw buffer without inspecting the bytes.
        const std::string declared = string_member(asset, "mime_type");
        if (declared.starts_with("image/")) {
            return validate_image(bytes);
        }
        Json metadata = Json::object();
        metadata["bytes"] = size;
        metadata["mime_type"] = "application/octet-stream";
        metadata["role"] = "buffer";
        return metadata;
    }
    return std::unexpected(invalid_request("対応していない素材形式です。"));
}

// Only the last component is kept from being a link, and directories before it resolve as usual;
// check_portable_asset_in refuses links at each component below its root.
std::expected<Json, AssetError> check_portable_asset(const std::filesystem::path& path, const Json& asset,
                                                     std::uint64_t expected_size) {
    const std::string& native = path.native();
    if (native.empty() || native.find('\0') != std::string::npos) {
        return std::unexpected(read_error());
    }
    // O_NOFOLLOW: a link placed among the assets could point anywhere on the
    // disk. O_NONBLOCK: opening a FIFO must not wait for a writer; it is then
    // refused as not a regular file.
    files::UniqueFd file(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.valid()) {
        return std::unexpected(read_error());
    }
    return check_open_asset(file.get(), asset, expected_size);
}

// `file` owns the descriptor and must stay alive through the check, which receives only the raw
// number.
std::expected<Json, AssetError> check_portable_asset_in(const std::filesystem::path& assets_root,
                                                        std::string_view relative_path, const Json& asset,
                                                        std::uint64_t expected_size) {
    auto file = open_inside(assets_root, relative_path);
    if (!file) {
        return std::unexpected(file.error());
    }
    return check_open_asset(file->get(), asset, expected_size);
}

// For bytes already in memory, with no file status to compare. Empty input passes this bound and
// is refused further on.
std::expected<Json, AssetError> check_portable_content(const Json& asset, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxAssetBytes) return std::unexpected(archive_error(kSizeText));
    return check_content(asset, bytes);
}

// For a caller that has already read the file: `bytes` is the content it got through `read_fd`.
// The path is opened again only to compare size and identity; nothing is read from either
// descriptor, and `read_fd` stays the caller's to close.
std::expected<Json, AssetError> check_portable_asset_read(const std::filesystem::path& assets_root,
                                                          std::string_view relative_path, const Json& asset,
                                                          int read_fd, std::span<const std::uint8_t> bytes) {
    auto file = open_inside(assets_root, relative_path);
    if (!file) {
        return std::unexpected(file.error());
    }
    if (auto status = check_file_status(file->get(), bytes.size()); !status) {
        return std::unexpected(status.error());
    }
    // The same inode on the same device: the bytes checked are the bytes of
    // the file inside the folder, not of one swapped in along the way.
    struct stat inside {};
    struct stat read {};
    // Inode numbers are unique only within a device, so both are compared. Both files are open at
    // this point, so neither number can be reused for another file in between.
    if (::fstat(file->get(), &inside) != 0 || ::fstat(read_fd, &read) != 0 || inside.st_dev != read.st_dev ||
        inside.st_ino != read.st_ino) {
        return std::unexpected(read_error());
    }
    return check_content(asset, bytes);
}

}  // namespace corvalen::asset_validation
