// Asset files travelling between a project and the library, named by their
// content in the library, and asset bytes read by reference.

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/scene_library.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/protocol/json_digest.h"
#include "scene_library/library_internal.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring {
namespace {

using detail::member_or_null;

constexpr std::string_view kReferencePrefix = "scene-library:";
// Copies and digests stream in blocks of this size; no asset is held whole.
constexpr std::size_t kCopyBlockBytes = 65'536;

std::unexpected<LocalApiError> io_failure(const std::error_code& ec) {
    return std::unexpected(io_error_to_api_error(ec));
}

LocalApiError changed_source_error() {
    return api_error("asset_changed", "素材ファイルが変更されています。素材を登録し直してください。");
}

// The slash is not in the set, so a library asset path has a single name after its folder. The
// ranges are spelled out and do not depend on the locale.
bool is_library_path_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// The SHA-256 of an open file, read to its end.
std::expected<std::string, LocalApiError> digest_file(FileSystem& fs, int fd) {
    // Reading starts at the descriptor's current position, so the caller passes one it has just
    // opened. Closing it stays with the caller.
    Sha256 hash;
    std::vector<char> buffer(kCopyBlockBytes);
    for (;;) {
        const auto n = fs.read(fd, buffer.data(), buffer.size());
        if (!n) return io_failure(n.error());
        if (*n == 0) return hash.hex_digest();
        hash.update(buffer.data(), *n);
    }
}

// Regular, 1 to 96 MiB, judged without following a link.
bool is_storable(const FileStat& st) {
    return st.kind == FileKind::Regular && st.size >= 1 && st.size <= kMaxLibraryAssetBytes;
}

}  // namespace

// Streams the source into a temporary file under the destination while hashing it, compares the
// result with `record`, and then either links the file to its final name or confirms that the file
// already there holds the same bytes. Size and hash in the answer are those of the bytes read, not
// the ones the record claims.
std::expected<CopiedAsset, LocalApiError> copy_asset_file(FileSystem& fs, const std::filesystem::path& source_root,
                                                          std::string_view source_path,
                                                          const std::filesystem::path& destination_root,
                                                          std::optional<std::string_view> destination_path,
                                                          const Json& record) {
    const auto bad_source = [] { return std::unexpected(invalid_request_error("保存する素材の容量が不正です。")); };
    auto source_parent = open_parent(source_root, source_path, fs);
    if (!source_parent) return std::unexpected(std::move(source_parent.error()));
    if (source_parent->leaf.empty()) return bad_source();
    // The parent folder stays open through the stat and the open, so both look up the name in the
    // same folder even if the path above it is changed in between.
    const auto st = fs.stat_at(source_parent->dir.get(), source_parent->leaf, FollowLinks::No);
    if (!st) return io_failure(st.error());
    if (!is_storable(*st)) return bad_source();
    // The file may have been swapped since the stat: O_NOFOLLOW refuses a symbolic link as the
    // last part of the path, and O_NONBLOCK keeps the open from waiting on a named pipe that has
    // no writer.
    auto opened = fs.open_at(source_parent->dir.get(), source_parent->leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (!opened) return io_failure(opened.error());
    Fd source(fs, *opened);

    // The `x` stands in for a file name so that open_parent yields the assets folder itself;
    // nothing is created under that name here.
    auto assets_dir = open_parent(destination_root, std::string(kLibraryAssetsFolder) + "/x", fs);
    if (!assets_dir) return std::unexpected(std::move(assets_dir.error()));
    const int assets_fd = assets_dir->dir.get();
    // The temporary file lies under the destination root because its content is later given the
    // final name by a hard link, which cannot cross file systems.
    auto temp = files::TempFile::create(fs, assets_fd, temp_names());
    if (!temp) return io_failure(temp.error().error);

    Sha256 hash;
    std::uint64_t total = 0;
    std::vector<char> buffer(kCopyBlockBytes);
    for (;;) {
        const auto n = fs.read(source.get(), buffer.data(), buffer.size());
        if (!n) return io_failure(n.error());
        if (*n == 0) break;
        total += *n;
        // The earlier size check saw the file at one moment; it can grow while it is read. The
        // running total is tested before the block is written, so the temporary file stays within
        // the limit. A file of exactly the limit passes.
        if (total > kMaxLibraryAssetBytes) return std::unexpected(invalid_request_error("素材の容量上限を超えています。"));
        hash.update(buffer.data(), *n);
        if (auto wrote = temp->write_all(std::string_view(buffer.data(), *n)); !wrote) {
            return io_failure(wrote.error().error);
        }
    }
    CopiedAsset copied{total, hash.hex_digest()};

    // The record is compared only where it has something to compare: a size that is no
    // non-negative integer, or a hash that is no string, is passed over. A recorded size of 10
    // against 12 bytes copied gives `asset_changed`, and nothing has been put under the final name
    // yet.
    const auto size = detail::non_negative_integer(member_or_null(record, "size"));
    if (size && *size != copied.size) return std::unexpected(changed_source_error());
    const Json& recorded_hash = member_or_null(record, "content_hash");
    if (recorded_hash.is_string() && recorded_hash.get_ref<const std::string&>() != copied.content_hash) {
        return std::unexpected(changed_source_error());
    }

    // Without a given path the file is named by its digest, so the same content saved from two
    // scenes lands on one name and is stored once.
    const std::string destination = destination_path ? std::string(*destination_path)
                                                     : std::string(kLibraryAssetsFolder) + "/" + copied.content_hash + ".bin";
    // Called for its verdict alone: an error ends the copy, and the resolved path is not used.
    if (auto resolved = resolve_project_path(destination_root, destination, fs); !resolved) {
        return std::unexpected(std::move(resolved.error()));
    }
    auto target = open_parent(destination_root, destination, fs);
    if (!target) return std::unexpected(std::move(target.error()));
    if (target->leaf.empty()) return std::unexpected(invalid_request_error("保存先が不正です。"));
    // Links are not followed, so a link under the final name is seen as a link and refused below
    // as not regular. ENOENT is the one error that means the name is free.
    const auto existing = fs.stat_at(target->dir.get(), target->leaf, FollowLinks::No);
    if (!existing && existing.error().value() != ENOENT) return io_failure(existing.error());
    if (!existing) {
        // Durable content first, then a second name that never replaces a
        // file another process put there in the meantime.
        if (auto synced = temp->seal(); !synced) return io_failure(synced.error().error);
        // If another process takes the name after the stat above, the link fails and its error is
        // returned. Calling again then finds that file and compares it instead.
        if (auto linked = fs.link_at(assets_fd, temp->name(), target->dir.get(), target->leaf); !linked) {
            return io_failure(linked.error());
        }
    } else {
        if (existing->kind != FileKind::Regular) return std::unexpected(api_error("asset_changed", "保存先の素材が変更されています。"));
        auto kept = fs.open_at(target->dir.get(), target->leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
        if (!kept) return io_failure(kept.error());
        Fd kept_file(fs, *kept);
        // A name made from a digest does not prove the content, so the existing file is read in
        // full and hashed. On a match the new copy is dropped and the existing file stands.
        auto kept_hash = digest_file(fs, kept_file.get());
        if (!kept_hash) return std::unexpected(std::move(kept_hash.error()));
        if (*kept_hash != copied.content_hash) {
            return std::unexpected(api_error("asset_changed", "保存先の素材が変更されています。"));
        }
    }
    // The temporary name goes either way (a failed removal is tried again
    // when `temp` is dropped). The folder is synced in both cases: a kept
    // file may have been linked by a process that died before its own
    // folder sync, and the catalogue that will name it must not outlive its
    // name on a power loss.
    (void)temp->remove();
    if (auto synced = sync_directory(target->dir.get(), fs); !synced) return std::unexpected(std::move(synced.error()));
    return copied;
}

// Gives back the path relative to the library root once its form is right, it resolves, and a
// regular file of an allowed size is there. The content is not compared with the recorded hash.
std::expected<std::string, LocalApiError> library_asset_path(const SceneLibrary& library, const Json& record) {
    const std::string* path = detail::text_member(record, "path");
    if (path == nullptr) return std::unexpected(not_found_error());
    const std::string prefix = std::string(kLibraryAssetsFolder) + "/";
    bool well_formed = path->starts_with(prefix) && path->size() > prefix.size();
    // The loop is entered only when the prefix matched and stops at the first bad character. After
    // the prefix, `abc.bin` passes and `a/b.bin` fails at the slash; the prefix with nothing after
    // it has already failed the size test.
    for (std::size_t i = prefix.size(); well_formed && i < path->size(); ++i) {
        well_formed = is_library_path_character((*path)[i]);
    }
    if (!well_formed) return std::unexpected(api_error("unsafe_path", "ライブラリ素材のパスが不正です。"));
    if (auto resolved = resolve_project_path(library.root(), *path, library.fs()); !resolved) {
        return std::unexpected(std::move(resolved.error()));
    }
    auto parent = open_parent(library.root(), *path, library.fs());
    if (!parent) return std::unexpected(std::move(parent.error()));
    const auto st = library.fs().stat_at(parent->dir.get(), parent->leaf, FollowLinks::No);
    if (!st) return io_failure(st.error());
    if (!is_storable(*st)) {
        return std::unexpected(invalid_request_error("ライブラリ素材が見つからないか容量が不正です。"));
    }
    return *path;
}

// Splits at the first colon after the prefix: `scene-library:s1:a:b` gives entry `s1` and asset
// `a:b`, and `scene-library:s1` gives nothing. Empty halves are let through and left to the
// lookups that follow.
std::optional<LibraryAssetReference> parse_library_asset_reference(std::string_view reference) {
    if (!reference.starts_with(kReferencePrefix)) return std::nullopt;
    reference.remove_prefix(kReferencePrefix.size());
    const auto colon = reference.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return LibraryAssetReference{std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

// A reference without the prefix is looked up among the project's own assets. One with it goes
// through the entry's scene file, whose record names the library file. With `choose` a part of the
// file is returned, otherwise the whole.
std::expected<AssetContent, LocalApiError> read_asset_bytes(ProjectSession& session, std::string_view reference,
                                                            const AssetSpanChoice* choose) {
    if (!reference.starts_with(kReferencePrefix)) {
        return require_ready_asset(session.root, session.state.assets, reference, *session.fs, choose);
    }
    const auto parsed = parse_library_asset_reference(reference);
    if (!parsed) return std::unexpected(not_found_error());
    auto library = open_scene_library(scene_library_root(session), LibraryAccess::Read, *session.fs);
    if (!library) return std::unexpected(std::move(library.error()));
    auto scene = read_library_scene(*library, parsed->entry_id);
    if (!scene) return std::unexpected(std::move(scene.error()));
    const Json* record = detail::find_member(member_or_null(*scene, "assets"), parsed->asset_id);
    if (record == nullptr) return std::unexpected(not_found_error());
    auto path = library_asset_path(*library, *record);
    if (!path) return std::unexpected(std::move(path.error()));

    FileSystem& fs = library->fs();
    auto parent = open_parent(library->root(), *path, fs);
    if (!parent) return std::unexpected(std::move(parent.error()));
    auto opened = fs.open_at(parent->dir.get(), parent->leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (!opened) return io_failure(opened.error());
    Fd file(fs, *opened);
    const std::string* mime = detail::text_member(*record, "mime_type");
    const std::string type = mime == nullptr ? std::string("application/octet-stream") : *mime;
    if (choose != nullptr) {
        // The stat is taken on the open descriptor, so the size given to `choose` is that of the
        // file being read, even if the name has since come to mean another file.
        const auto st = fs.stat_fd(file.get());
        if (!st) return io_failure(st.error());
        if (!is_storable(*st)) return std::unexpected(invalid_request_error("素材が大きすぎます。"));
        const AssetSpan span = (*choose)(st->size);
        auto part = read_file_span(fs, file.get(), st->size, span.first, span.count);
        if (!part) return std::unexpected(std::move(part.error()));
        // The last member is the size of the whole file, not of the part: 10 bytes taken from a
        // file of 1000 come back with 1000.
        return AssetContent{std::move(*part), type, st->size};
    }
    // One byte past the limit shows a file that grew after its check.
    std::vector<std::uint8_t> bytes;
    std::vector<char> buffer(kCopyBlockBytes);
    for (;;) {
        const auto n = fs.read(file.get(), buffer.data(), buffer.size());
        if (!n) return io_failure(n.error());
        if (*n == 0) break;
        // The block is appended before the limit is tested, so `bytes` can pass the limit by at
        // most one block before the read is refused.
        bytes.insert(bytes.end(), buffer.data(), buffer.data() + *n);
        if (bytes.size() > kMaxLibraryAssetBytes) return std::unexpected(invalid_request_error("素材が大きすぎます。"));
    }
    const std::uint64_t size = bytes.size();
    return AssetContent{std::move(bytes), type, size};
}

}  // namespace corvalen::local_authoring
