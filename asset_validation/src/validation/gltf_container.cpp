/*
 * Reads the outer layer of a glTF model and words each refusal as an AssetError: it splits a GLB
 * into JSON and binary chunk or takes plain text as JSON, decodes embedded data URIs and loads the
 * buffers. The order of use is container, document, load_buffers, check_buffer_views and then
 * check_accessor_data, since the later steps index into what the earlier ones have bounded. The
 * binary chunk and a data URI's payload are views, so the input must outlive them.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "corvalen/asset_validation/gltf.h"
#include "gltf_rules.h"

namespace corvalen::asset_validation {
namespace {

using u64 = std::uint64_t;

constexpr std::uint32_t kGlbVersion = 2;
// Chunk types are written as read_u32 returns them: the first byte in the file, "J" or 0x4A, is
// the lowest.
constexpr std::uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;   // "BIN\0"
constexpr std::size_t kGlbHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;

// Little-endian, as GLB stores its numbers. The caller makes sure that all four bytes from offset
// on lie within the span.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t(bytes[offset]) | std::uint32_t(bytes[offset + 1]) << 8 |
           std::uint32_t(bytes[offset + 2]) << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

std::unexpected<AssetError> container_fail(const char* message) { return std::unexpected(invalid_request(message)); }

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::expected<GltfContainer, AssetError> parse_glb(std::span<const std::uint8_t> bytes) {
    constexpr const char* kBadGlb = "GLBの構造が不正です。";
    // The size test comes first, because the version at byte 4 and the length at byte 8 are read
    // without a bounds test. parse_gltf_container has already matched the magic at byte 0.
    if (bytes.size() < kGlbHeaderBytes || read_u32(bytes, 4) != kGlbVersion) return container_fail(kBadGlb);
    const u64 length = read_u32(bytes, 8);
    if (length < kGlbHeaderBytes || length > bytes.size()) return container_fail(kBadGlb);
    // Bytes after the declared length are ignored: they are cut off here, and a chunk that reaches
    // into them is refused.
    const auto file = bytes.first(length);

    // Chunks follow each other up to the declared length. The first must be
    // JSON; the first BIN chunk after it is the binary buffer; chunks of other
    // types are skipped, as the format asks of readers.
    std::optional<std::span<const std::uint8_t>> json_chunk;
    std::optional<std::span<const std::uint8_t>> bin_chunk;
    std::size_t offset = kGlbHeaderBytes;
    while (offset < file.size()) {
        // offset does not pass the end, so the subtraction cannot wrap. A rest of 1 to 7 bytes
        // cannot hold a chunk header.
        if (file.size() - offset < kChunkHeaderBytes) return container_fail(kBadGlb);
        const u64 chunk_length = read_u32(file, offset);
        const std::uint32_t type = read_u32(file, offset + 4);
        offset += kChunkHeaderBytes;
        // Every chunk starts and ends on a 4-byte boundary; readers map the
        // binary chunk as aligned typed arrays.
        if (chunk_length % 4 != 0 || chunk_length > file.size() - offset) return container_fail(kBadGlb);
        const auto data = file.subspan(offset, chunk_length);
        offset += chunk_length;
        if (!json_chunk) {
            if (type != kChunkJson) return container_fail(kBadGlb);
            json_chunk = data;
        } else if (type == kChunkJson) {
            return container_fail(kBadGlb);
        } else if (type == kChunkBin && !bin_chunk) {
            bin_chunk = data;
        }
    }
    // A file of just the 12-byte header does not enter the loop and ends here.
    if (!json_chunk) return container_fail(kBadGlb);

    // The chunk is padded with spaces; some writers pad with zero bytes.
    std::string_view text = as_text(*json_chunk);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    auto json = parse_json_value(text);
    if (!json) return container_fail("GLBのJSONが不正です。");
    return GltfContainer{std::move(*json), bin_chunk};
}

// Adds without wrapping: a sum beyond 64 bits is the largest value.
u64 saturating_add(u64 a, u64 b) {
    u64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<u64>::max() : sum;
}

}  // namespace

std::expected<GltfContainer, AssetError> parse_gltf_container(std::span<const std::uint8_t> bytes) {
    // Only the magic decides: other input, even shorter than 4 bytes, goes to the JSON parser as a
    // whole. The result then has no binary chunk, so load_buffers refuses a buffer without a URI.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0) {
        return parse_glb(bytes);
    }
    auto json = parse_json_value(as_text(bytes));
    if (!json) return container_fail("glTFのJSONが不正です。");
    return GltfContainer{std::move(*json), std::nullopt};
}

// Gives the part after the first comma, still encoded: "data:;base64,TQ==" yields "TQ==".
// max_chars limits these encoded characters, not the decoded bytes, so that a long payload is
// refused before it is decoded.
std::expected<std::string_view, AssetError> data_uri_payload(std::string_view uri, std::uint64_t max_chars) {
    const auto comma = uri.find(',');
    if (comma == std::string_view::npos) return container_fail("data URIが不正です。");
    const std::string_view header = uri.substr(0, comma);
    const std::string_view payload = uri.substr(comma + 1);
    if (!header.starts_with("data:") || !header.ends_with(";base64") || payload.size() > max_chars) {
        return container_fail("glTF埋込素材はbase64形式にしてください。");
    }
    return payload;
}

std::expected<std::vector<std::uint8_t>, AssetError> decode_data_uri(std::string_view uri,
                                                                     std::uint64_t max_chars) {
    auto payload = data_uri_payload(uri, max_chars);
    if (!payload) return std::unexpected(payload.error());
    auto bytes = decode_base64(*payload);
    if (!bytes) return container_fail("埋込素材のbase64が不正です。");
    return std::move(*bytes);
}

std::expected<void, AssetError> check_dependency_file_name(std::string_view name) {
    // The length 4 is spelled out because the character list ends in a zero byte, which a view
    // made from the bare literal would lose. The colon rules out names with a scheme or a drive
    // letter.
    const bool ok = !name.empty() && name.size() <= kMaxDependencyFileNameBytes && name.front() != '/' &&
                    name.front() != '\\' && name.find_first_of(std::string_view(":?#\0", 4)) == std::string_view::npos;
    if (!ok) return container_fail("glTF依存ファイルには相対ファイル名だけを使用してください。");
    return {};
}

// Gives one entry per declared buffer, in order. Each buffer without a URI gets its own copy of
// the binary chunk, and each copy counts towards max_buffer_bytes.
std::expected<gltf::LoadedBuffers, AssetError> load_buffers(
    const gltf::Document& doc, std::optional<std::span<const std::uint8_t>> binary_chunk,
    std::uint64_t max_buffer_bytes, std::uint64_t max_data_uri_chars) {
    gltf::LoadedBuffers loaded;
    loaded.reserve(doc.buffers.size());
    u64 total = 0;
    for (const gltf::Buffer& buffer : doc.buffers) {
        std::vector<std::uint8_t> decoded;
        std::span<const std::uint8_t> data;
        if (buffer.uri) {
            auto bytes = decode_data_uri(*buffer.uri, max_data_uri_chars);
            if (!bytes) return std::unexpected(bytes.error());
            decoded = std::move(*bytes);
            // data is a view of decoded, so decoded must stay unchanged until the length tests
            // below are done.
            data = decoded;
        } else {
            if (!binary_chunk) return container_fail("GLBのbufferがありません。");
            data = *binary_chunk;
        }
        // A binary chunk padded to a multiple of 4 bytes passes.
        if (data.size() < buffer.byte_length || data.size() > saturating_add(buffer.byte_length, 3)) {
            return container_fail("bufferの実長が宣言と一致しません。");
        }
        total = saturating_add(total, data.size());
        // Tested before the binary chunk is copied, so a model that declares many buffers on the
        // same chunk stops at the limit.
        if (total > max_buffer_bytes) return container_fail("モデルのbuffer容量が上限を超えています。");
        if (buffer.uri) {
            loaded.push_back(std::move(decoded));
        } else {
            loaded.emplace_back(data.begin(), data.end());
        }
    }
    return loaded;
}

std::expected<void, AssetError> check_buffer_views(const gltf::Document& doc, const gltf::LoadedBuffers& buffers) {
    for (const gltf::BufferView& view : doc.buffer_views) {
        u64 end = 0;
        // A wrapped sum would look small and pass, hence the overflow test; buffers is indexed
        // only after view.buffer has been compared with its size.
        if (__builtin_add_overflow(view.byte_offset, view.byte_length, &end) || view.buffer >= buffers.size() ||
            end > buffers[view.buffer].size()) {
            return container_fail("bufferViewがbuffer範囲を超えています。");
        }
    }
    return {};
}

// Words the layout check's result as an error. The views must have passed check_buffer_views,
// because the layout check builds on their offsets.
std::expected<void, AssetError> check_accessor_data(const gltf::Document& doc, const gltf::LoadedBuffers& buffers,
                                                    const gltf::Accessor& accessor) {
    const auto fault = gltf::check_accessor_layout(doc, buffers, accessor);
    if (!fault) return {};
    switch (*fault) {
        case gltf::AccessorFault::OutsideView: return container_fail("accessorがbufferViewの範囲を超えています。");
        case gltf::AccessorFault::SparseCount: return container_fail("sparse accessorの件数が不正です。");
        case gltf::AccessorFault::SparseIndexOrder: return container_fail("sparse accessorのindexが不正です。");
    }
    return {};
}

}  // namespace corvalen::asset_validation
