/*
 * Expands an effect ZIP in two passes. The first walks the central directory as stored, checks
 * names, types and sizes, and takes each declared size from the caller's budget. The second lets
 * libzip inflate the entries and refuses the archive when the count, or a file's name or size,
 * differs from the walk. Entry i must mean the same file in both passes, so the walk keeps
 * directory order in a vector. A failure returns no entries, but the budget keeps what the walk
 * had already taken.
 */
#include "effect/archive.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <set>

#include "corvalen/protocol/utf8.h"
#include "corvalen/protocol/zip_records.h"

namespace corvalen::asset_validation::effect {
namespace {

// The top four bits of a Unix mode hold the file type, so 0x81A4 (a regular file, 0644) masks to
// 0x8000.
constexpr std::uint16_t kUnixTypeMask = 0xF000;
constexpr std::uint16_t kUnixRegular = 0x8000;
constexpr std::uint16_t kUnixDirectory = 0x4000;
constexpr std::uint32_t kUnixLinkBits = 0xA000;

// Decodes one UTF-8 scalar value at `pos`; the caller has checked validity.
char32_t scalar_at(std::string_view text, std::size_t pos, std::size_t len) {
    // The cast matters where char is signed: a byte such as 0xC2 would otherwise be negative and
    // spoil the shifts.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    switch (len) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
               (byte(3) & 0x3F);
    }
}

// Tests decoded values, not bytes, because C1 controls take two bytes in UTF-8: C2 85 decodes to
// (2 << 6) | 5 = 0x85 and is refused.
bool is_forbidden_scalar(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'#' || c == U'%' || c == U':' || c == U'?' ||
           c == U'\\';
}

// Closes the archive without writing anything back.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Does no bounds check; the caller must know that `at + len` lies within `bytes`.
std::string_view as_view(ByteView bytes, std::size_t at, std::size_t len) {
    return {reinterpret_cast<const char*>(bytes.data() + at), len};
}

// One central directory header as the walk saw it.
struct WalkedEntry {
    // The stored bytes of the name, including a directory's final "/".
    std::string name;
    std::uint32_t size = 0;
};

// Pass 1: the central directory as stored, before anything is inflated.
std::expected<std::vector<WalkedEntry>, AssetError> walk_central_directory(ByteView bytes, std::uint64_t& budget) {
    const std::size_t length = bytes.size();
    if (length < kMinEffectZipBytes || length > kMaxEffectZipBytes) {
        return std::unexpected(effect_package_error("ZIPの容量が不正です。"));
    }

    const std::optional<zip::FoundEndRecord> found = zip::find_end_record(bytes);
    if (!found) {
        return std::unexpected(effect_package_error("ZIPの終端がありません。"));
    }
    const std::size_t end_at = found->at;
    const zip::EndRecord& end = found->record;
    // The archive must be a single disk with at least one entry, and its directory must end
    // exactly where the end record begins. The sum is made in 64 bits because two 32-bit fields
    // could wrap: 0xFFFFFFF0 + 0x20 would become 0x10.
    if (end.this_disk != 0 || end.directory_disk != 0 || end.total_entries < 1 ||
        end.total_entries > kMaxEffectZipEntries || end.entries_on_disk != end.total_entries ||
        end.directory_size > kMaxCentralDirectoryBytes ||
        static_cast<std::uint64_t>(end.directory_offset) + end.directory_size != end_at) {
        return std::unexpected(effect_package_error("ZIPのファイル数または構造が不正です。"));
    }

    std::set<std::string, std::less<>> seen;
    std::vector<WalkedEntry> walked;
    std::size_t at = end.directory_offset;
    for (std::uint32_t n = 0; n < end.total_entries; ++n) {
        const std::optional<zip::CentralHeader> header = zip::read_central_header(bytes, at);
        if (!header) {
            return std::unexpected(effect_package_error("ZIPの索引が破損しています。"));
        }
        // Every term is at most 64 KiB and `at` is within the archive, so the
        // sum cannot wrap a 64-bit size_t.
        const std::size_t next = at + header->record_bytes();
        // Comes before the name is viewed, so that the view stays inside the directory.
        if (next > end_at) {
            return std::unexpected(effect_package_error("ZIPの索引が破損しています。"));
        }
        const std::string_view name = as_view(bytes, at + zip::kCentralHeaderBytes, header->name_length);
        if (!is_valid_utf8(name)) {
            return std::unexpected(effect_package_error("ファイル名はUTF-8で指定してください。"));
        }
        const bool is_directory = name.ends_with('/');
        // The final "/" of a directory would count as an empty last part, so "img/" is tested as
        // "img". A lone "/" becomes empty and is refused.
        const std::string_view tested = is_directory ? name.substr(0, name.size() - 1) : name;

        const std::uint32_t size = header->uncompressed_size;
        const std::uint16_t type_bits = header->unix_mode() & kUnixTypeMask;
        // Type bits of 0 mean that no Unix type was recorded and are accepted for both sorts. A
        // directory must also declare size 0. A symbolic link (0xA000) fits neither case.
        const bool type_ok = is_directory ? (size == 0 && (type_bits == 0 || type_bits == kUnixDirectory))
                                          : (type_bits == 0 || type_bits == kUnixRegular);
        const bool fresh = seen.emplace(name).second;
        if (header->signature != zip::kCentralHeaderSignature || (header->flags & zip::kFlagEncrypted) != 0 ||
            (header->method != zip::kMethodStored && header->method != zip::kMethodDeflate) ||
            header->disk_start != 0 || !is_safe_package_path(tested) || !fresh || size > kMaxEffectEntryBytes ||
            size > budget || !type_ok) {
            return std::unexpected(effect_package_error(kArchiveRuleText));
        }
        // The unsigned subtraction cannot wrap, since a size above the remaining budget was
        // refused just before. From 64 MiB, four entries of 16 MiB leave 0, after which only empty
        // entries pass.
        budget -= size;
        walked.push_back(WalkedEntry{std::string(name), size});
        at = next;
    }
    // `at` cannot be past `end_at` here, so a difference means bytes left over after the last
    // counted header.
    if (at != end_at) {
        return std::unexpected(effect_package_error("ZIPの索引が一致しません。"));
    }
    return walked;
}

}  // namespace

AssetError effect_package_error(std::string_view text) {
    std::string message(kEffectErrorPrefix);
    message += text;
    return invalid_request(std::move(message));
}

bool is_safe_package_path(std::string_view text) {
    if (text.empty() || text.size() > kMaxPackagePathBytes || text.front() == '/') {
        return false;
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = utf8_sequence_length(text, pos);
        // A length of 0 must be refused before scalar_at, which expects a whole valid sequence,
        // and because the loop would not advance on it.
        if (len == 0 || is_forbidden_scalar(scalar_at(text, pos, len))) {
            return false;
        }
        pos += len;
    }
    // Checks each part between slashes. "a//b" gives "a" and then an empty part, and "a/" ends
    // with an empty part, so both are refused.
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        // Without a further slash the length is npos, which takes the rest of the text.
        const std::string_view part = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

std::expected<EffectArchive, AssetError> read_effect_zip(ByteView bytes, std::uint64_t& budget) {
    auto walked = walk_central_directory(bytes, budget);
    if (!walked) {
        return std::unexpected(walked.error());
    }
    const std::vector<WalkedEntry>& entries = *walked;

    // Pass 2: let libzip inflate, and hold its view against the walk.
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads straight from `bytes`, which must
    // therefore stay valid until the archive is closed.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (source == nullptr) {
        return std::unexpected(effect_package_error("ZIPを読み込めません。"));
    }
    zip_error_init(&error);
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        // libzip takes over the source only when opening succeeds; after a failure it must be
        // freed here, and after a success it must not be.
        zip_source_free(source);
        return std::unexpected(effect_package_error("ZIPを読み込めません。"));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count != static_cast<zip_int64_t>(entries.size())) {
        return std::unexpected(effect_package_error("ZIPのファイル数が一致しません。"));
    }

    EffectArchive result;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Declared inside the loop, so each file is closed before the next one opens and before
        // the archive itself is discarded.
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), i, 0));
        // `stat.size` has a meaning only when its valid flag is set.
        if (!file || zip_stat_index(archive.get(), i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
            return std::unexpected(effect_package_error("ZIPのファイルを読み込めません。"));
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), i, 0, &opsys, &attributes) != 0) {
            return std::unexpected(effect_package_error("ZIPのファイルを読み込めません。"));
        }
        const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
                               stat.encryption_method != ZIP_EM_NONE;
        // The Unix mode sits in the upper 16 bits of the attributes. A link, 0xA1FF, keeps both
        // bits of 0xA000, while a regular file, 0x81A4, keeps only 0x8000.
        if (encrypted || ((attributes >> 16) & kUnixLinkBits) == kUnixLinkBits) {
            return std::unexpected(effect_package_error("暗号化・リンクは使用できません。"));
        }
        // The raw form is the stored bytes without conversion, the same form the walk recorded, so
        // the two can be compared.
        const char* raw_name = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
        if (raw_name != nullptr) {
            const std::string_view raw(raw_name);
            if (raw.ends_with('/') || raw.ends_with('\\')) {
                // Directories carry no data and get no place in the result.
                continue;
            }
        }
        // The budget was spent on the walk's sizes. A reader that found
        // another directory (a second end record hidden in a comment, say)
        // would otherwise inflate entries nobody bounded.
        if (raw_name == nullptr || entries[i].name != raw_name || stat.size != entries[i].size) {
            return std::unexpected(effect_package_error("同梱ファイルのサイズまたは名前が不正です。"));
        }
        // This form may have been converted by libzip. It becomes the key of the result, so its
        // path and uniqueness are checked again below.
        const char* text_name = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
        if (text_name == nullptr) {
            return std::unexpected(effect_package_error("ZIPのファイル名を読み込めません。"));
        }
        const std::string name(text_name);

        // One byte more than any entry may hold, so a stream that goes on
        // beyond its declared size is seen as a size mismatch.
        const std::size_t capacity = static_cast<std::size_t>(std::min<zip_uint64_t>(stat.size, kMaxEffectEntryBytes) + 1);
        Bytes data(capacity);
        std::size_t filled = 0;
        // zip_fread may return fewer bytes than asked, so reading goes on until the buffer is full
        // or the stream ends. An entry declared as 10 bytes gets a buffer of 11; if the 11th is
        // filled, the size check below fails.
        while (filled < capacity) {
            const zip_int64_t got = zip_fread(file.get(), data.data() + filled, capacity - filled);
            if (got < 0) {
                return std::unexpected(effect_package_error("同梱ファイルが破損しています。"));
            }
            if (got == 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        if (filled != stat.size || !is_safe_package_path(name)) {
            return std::unexpected(effect_package_error("同梱ファイルのサイズまたは名前が不正です。"));
        }
        // Drops the spare byte.
        data.resize(filled);
        // emplace does not overwrite, so a second entry with the same key is reported instead of
        // replacing the first.
        if (!result.emplace(name, std::move(data)).second) {
            return std::unexpected(effect_package_error("同梱ファイルのサイズまたは名前が不正です。"));
        }
    }
    return result;
}

}  // namespace corvalen::asset_validation::effect
