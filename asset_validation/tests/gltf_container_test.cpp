/*
 * Feeds hand-built GLB, JSON and data URI input to the glTF reading steps and pins down which ones
 * pass and the exact message of each refusal. Bytes go through parse_gltf_container, doc_of turns
 * JSON into a Document, load_buffers supplies the bytes, and the view and accessor checks then run
 * against both. A Document does not follow later edits to its JSON, so tests that change the JSON
 * read it again. Most refusals sit one step beyond an accepted value, which fixes the limit from
 * both sides.
 */
#include <gtest/gtest.h>

#include "corvalen/asset_validation/gltf.h"
#include "gltf_fixtures.h"
#include "validation/gltf_rules.h"

namespace corvalen::asset_validation {
namespace {

using testing::as_bytes;
using testing::Gltf;

// 96 MiB (96 * 1024 * 1024), passed where a size limit must not be what decides the result.
constexpr std::uint64_t kBig = 100'663'296;

// Writes only the 12-byte header, low byte first whatever the host's byte order, and no chunk
// after it. Neither argument is checked, so a test can declare a length that is wrong.
std::string glb_header(std::uint32_t version, std::uint32_t length) {
    std::string out = "glTF";
    for (std::uint32_t v : {version, length}) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    }
    return out;
}

TEST(GltfContainer, GlbGivesJsonAndBinaryChunk) {
    Gltf g = testing::one_triangle();
    const std::string glb = g.glb();
    auto container = parse_gltf_container(as_bytes(glb));
    ASSERT_TRUE(container.has_value()) << container.error().message;
    EXPECT_EQ(container->json["asset"]["version"], "2.0");
    ASSERT_TRUE(container->binary_chunk.has_value());
    // Rounds up to a multiple of 4: 36 stays 36, while 37 gives 40 / 4 * 4 = 40.
    EXPECT_EQ(container->binary_chunk->size(), (g.bin.size() + 3) / 4 * 4);  // padded
}

TEST(GltfContainer, JsonTextHasNoBinaryChunk) {
    const std::string text = testing::one_triangle().gltf_json();
    auto container = parse_gltf_container(as_bytes(text));
    ASSERT_TRUE(container.has_value());
    EXPECT_FALSE(container->binary_chunk.has_value());
}

TEST(GltfContainer, BrokenContainersAreRefused) {
    const std::string valid = testing::one_triangle().glb();
    std::string wrong_version = valid;
    // Byte 4 is the low byte of the little-endian version, so this turns 2 into 1.
    wrong_version[4] = 1;
    std::string long_length = valid;
    // Replaces only the low byte of the total length. The result is one too large as long as the
    // addition does not carry: 0x258 becomes 0x259, but 0x2ff would become 0x200.
    long_length[8] = static_cast<char>(valid.size() + 1);
    std::string chunk_past_end = valid;
    chunk_past_end[12] = static_cast<char>(0xff);
    // Input without the GLB magic is read as JSON text, which is why empty input gets the glTF
    // JSON message and a bare "glTF" the GLB one. Length 11 is shorter than the header itself;
    // length 12 is consistent but leaves no room for a chunk.
    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"glTF", "GLBの構造が不正です。"},
        {wrong_version, "GLBの構造が不正です。"},
        {glb_header(2, 11), "GLBの構造が不正です。"},
        {long_length, "GLBの構造が不正です。"},
        {chunk_past_end, "GLBの構造が不正です。"},
        {glb_header(2, 12), "GLBの構造が不正です。"},  // no JSON chunk
        {Gltf::make_glb("{\"asset\":", {}, false), "GLBのJSONが不正です。"},
        {"{\"asset\": {", "glTFのJSONが不正です。"},
        {"", "glTFのJSONが不正です。"},
    };
    for (const auto& c : cases) {
        auto result = parse_gltf_container(as_bytes(c.bytes));
        ASSERT_FALSE(result.has_value()) << c.message;
        EXPECT_EQ(result.error(), invalid_request(c.message));
    }
}

// The container step only parses. Whether the top-level value is a usable glTF object is left to
// read_gltf_document.
TEST(GltfContainer, AnyJsonValuePassesTheContainer) {
    EXPECT_TRUE(parse_gltf_container(as_bytes(std::string("[1, 2]"))).has_value());
}

TEST(DataUri, PayloadRules) {
    // The limit counts base64 characters, not decoded bytes: AAAA decodes to 3 bytes, yet passes
    // at 4 and fails at 3. A URI without a comma gets the first message; with a comma but the
    // wrong prefix it gets the second, as does an oversized payload. The scheme is matched in
    // lower case only.
    struct Case {
        const char* uri;
        std::uint64_t max;
        const char* message;  // nullptr: passes
    } cases[] = {
        {"data:application/octet-stream;base64,AAAA", 4, nullptr},
        {"data:;base64,", 0, nullptr},
        {"data:application/octet-stream;base64,AAAA", 3, "glTF埋込素材はbase64形式にしてください。"},
        {"model.bin", kBig, "data URIが不正です。"},
        {"https://example.invalid/a.bin", kBig, "data URIが不正です。"},
        {"https://example.invalid/a,b.bin", kBig, "glTF埋込素材はbase64形式にしてください。"},
        {"data:text/plain,hello", kBig, "glTF埋込素材はbase64形式にしてください。"},
        {"DATA:;base64,AAAA", kBig, "glTF埋込素材はbase64形式にしてください。"},
    };
    for (const auto& c : cases) {
        auto result = data_uri_payload(c.uri, c.max);
        if (c.message == nullptr) {
            EXPECT_TRUE(result.has_value()) << c.uri;
        } else {
            ASSERT_FALSE(result.has_value()) << c.uri;
            EXPECT_EQ(result.error(), invalid_request(c.message)) << c.uri;
        }
    }
}

TEST(DataUri, StrictBase64) {
    auto ok = decode_data_uri("data:;base64,aGk=", kBig);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(std::string(ok->begin(), ok->end()), "hi");
    auto empty = decode_data_uri("data:;base64,", kBig);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    // In order: padding left out, unused low bits set (l is 37, binary 100101, where k is 100100),
    // a space, padding in the middle, a lone character holding only 6 bits, and a character of the
    // URL-safe alphabet.
    for (const char* bad : {"data:;base64,aGk", "data:;base64,aGl=", "data:;base64,a Gk=", "data:;base64,aG==aGk=",
                            "data:;base64,a===", "data:;base64,aGk-"}) {
        auto result = decode_data_uri(bad, kBig);
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_EQ(result.error(), invalid_request("埋込素材のbase64が不正です。")) << bad;
    }
}

TEST(DependencyFileName, RelativeNamesOnly) {
    const std::string longest(kMaxDependencyFileNameBytes, 'a');
    // A name of exactly the maximum length passes, as do an inner backslash and a leading "../";
    // this check does not resolve paths.
    for (const std::string& name : {std::string("textures/wood.png"), std::string("a\\b.bin"), longest,
                                    std::string("../up.bin")}) {
        EXPECT_TRUE(check_dependency_file_name(name).has_value()) << name;
    }
    // The explicit length 3 keeps the NUL inside the name; without it the string would end after
    // "a".
    for (const std::string& name : {std::string(""), std::string("/etc/passwd"), std::string("\\share\\x"),
                                    std::string("C:model.bin"), std::string("a?b"), std::string("a#b"),
                                    std::string("a\0b", 3), longest + "a"}) {
        auto result = check_dependency_file_name(name);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error(), invalid_request("glTF依存ファイルには相対ファイル名だけを使用してください。"));
    }
}

// Returns a value, so it cannot use ASSERT. A failed read is recorded and an empty Document
// returned, which has no accessors to index.
gltf::Document doc_of(const Json& json) {
    auto doc = gltf::read_gltf_document(json);
    EXPECT_TRUE(doc.has_value()) << to_compact_json(json);
    return doc.value_or(gltf::Document{});
}

TEST(LoadBuffers, BinaryChunkLengthAgainstDeclaration) {
    const std::vector<std::uint8_t> chunk(8, 0);
    const std::span<const std::uint8_t> bin(chunk);
    // The chunk may exceed the declared length by up to 3 bytes of padding: 8 against 5 passes, 8
    // against 4 does not. It may never be shorter.
    struct Case {
        std::uint64_t declared;
        const char* message;
    } cases[] = {{8, nullptr}, {5, nullptr}, {4, "bufferの実長が宣言と一致しません。"},
                 {9, "bufferの実長が宣言と一致しません。"}};
    for (const auto& c : cases) {
        Json json{{"asset", {{"version", "2.0"}}}, {"buffers", Json::array({Json{{"byteLength", c.declared}}})}};
        auto loaded = load_buffers(doc_of(json), bin, kBig, kBig);
        if (c.message == nullptr) {
            ASSERT_TRUE(loaded.has_value()) << c.declared;
            // Holds for the declared length 5 too: the padding stays in the loaded buffer.
            EXPECT_EQ(loaded->at(0).size(), 8u);
        } else {
            ASSERT_FALSE(loaded.has_value()) << c.declared;
            EXPECT_EQ(loaded.error(), invalid_request(c.message));
        }
    }
}

TEST(LoadBuffers, MissingChunkAndTotalLimit) {
    Json json{{"asset", {{"version", "2.0"}}}, {"buffers", Json::array({Json{{"byteLength", 4}}})}};
    auto none = load_buffers(doc_of(json), std::nullopt, kBig, kBig);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), invalid_request("GLBのbufferがありません。"));

    const std::vector<std::uint8_t> chunk(4, 0);
    // AAAA decodes to 3 bytes, so the two buffers total 4 + 3 = 7. A limit of 7 passes and 6
    // fails.
    json["buffers"].push_back(Json{{"byteLength", 3}, {"uri", "data:;base64,AAAA"}});
    EXPECT_TRUE(load_buffers(doc_of(json), std::span<const std::uint8_t>(chunk), 7, kBig).has_value());
    auto over = load_buffers(doc_of(json), std::span<const std::uint8_t>(chunk), 6, kBig);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), invalid_request("モデルのbuffer容量が上限を超えています。"));
    // The last argument limits each URI's payload; 3 is below the 4 characters of AAAA, and the
    // total limit is out of the way.
    auto long_uri = load_buffers(doc_of(json), std::span<const std::uint8_t>(chunk), kBig, 3);
    ASSERT_FALSE(long_uri.has_value());
    EXPECT_EQ(long_uri.error(), invalid_request("glTF埋込素材はbase64形式にしてください。"));
}

TEST(FitsView, RangeRule) {
    const gltf::BufferView empty{0, 0, 0, std::nullopt};
    EXPECT_TRUE(gltf::fits_view(empty, 0, 0, 12));
    // One element would fit in 1000 bytes, but a stride smaller than the element is refused
    // regardless.
    const gltf::BufferView narrow_stride{0, 0, 1000, 4};
    EXPECT_FALSE(gltf::fits_view(narrow_stride, 0, 1, 12));
    const gltf::BufferView packed{0, 0, 36, std::nullopt};
    EXPECT_TRUE(gltf::fits_view(packed, 0, 3, 12));
    EXPECT_FALSE(gltf::fits_view(packed, 1, 3, 12));
    EXPECT_FALSE(gltf::fits_view(packed, 0, 4, 12));
    // The last element needs its own size, not a whole stride: 12 + 16 + 12 = 40 fits exactly, and
    // offset 13 ends at 41.
    const gltf::BufferView strided{0, 0, 40, 16};
    EXPECT_TRUE(gltf::fits_view(strided, 0, 2, 12));  // 16 + 12 = 28
    EXPECT_TRUE(gltf::fits_view(strided, 12, 2, 12));
    EXPECT_FALSE(gltf::fits_view(strided, 13, 2, 12));
    // Stride 0 counts as tightly packed, so two elements end at 24.
    const gltf::BufferView zero_stride{0, 0, 24, 0};
    EXPECT_TRUE(gltf::fits_view(zero_stride, 0, 2, 12));
    // Both calls would pass if the sums wrapped at 64 bits: the first would end at 3, the second
    // at 2^64 - 16.
    const gltf::BufferView huge{0, 0, ~0ull, std::nullopt};
    EXPECT_FALSE(gltf::fits_view(huge, ~0ull - 4, 2, 4));
    EXPECT_FALSE(gltf::fits_view(huge, 0, ~0ull, 16));
}

// A document with one 8-byte buffer of sparse indices (u16 each) and values.
std::expected<void, AssetError> check_sparse(std::vector<std::uint16_t> indices, std::uint64_t count,
                                             std::uint64_t sparse_count) {
    // The accessor has no bufferView of its own, only sparse data. Both counts come from the
    // caller and may disagree with the number of indices stored.
    Gltf g;
    const auto index_view = g.add_view(indices.data(), indices.size() * 2);
    const std::vector<float> values(indices.size(), 1.0f);
    const auto value_view = g.add_view(values.data(), values.size() * 4);
    g.json["accessors"] = Json::array({Json{
        {"componentType", 5126},
        {"count", count},
        {"type", "SCALAR"},
        {"sparse",
         {{"count", sparse_count},
          {"indices", {{"bufferView", index_view}, {"componentType", 5123}}},
          {"values", {{"bufferView", value_view}}}}}}});
    // Must follow the last add_view, so that the declared buffer length covers all the bytes
    // load_buffers receives.
    g.finish_buffer();
    const auto doc = doc_of(g.json);
    auto buffers = load_buffers(doc, std::span<const std::uint8_t>(g.bin), kBig, kBig);
    EXPECT_TRUE(buffers.has_value());
    return check_accessor_data(doc, *buffers, doc.accessors[0]);
}

TEST(AccessorData, SparseRules) {
    // Indices must rise strictly and stay below count: 5 is valid for 6 elements but not for 5,
    // and a repeated 2 is refused. The sparse count is compared with count before the indices are
    // looked at. Declaring 4 indices needs 8 bytes where the view has 6.
    EXPECT_TRUE(check_sparse({0, 2, 5}, 6, 3).has_value());
    EXPECT_EQ(check_sparse({0, 2, 5}, 5, 3).error(), invalid_request("sparse accessorのindexが不正です。"));
    EXPECT_EQ(check_sparse({0, 2, 2}, 6, 3).error(), invalid_request("sparse accessorのindexが不正です。"));
    EXPECT_EQ(check_sparse({0, 1, 2}, 2, 3).error(), invalid_request("sparse accessorの件数が不正です。"));
    EXPECT_EQ(check_sparse({0, 1, 2}, 6, 4).error(), invalid_request("accessorがbufferViewの範囲を超えています。"));
}

TEST(AccessorReaders, EmptyAccessorReadsAsNothing) {
    // Found by fuzzing: a float accessor of count 0 was copied from a null
    // pointer. The structure refuses such accessors in files; the reader
    // stays safe on a document built by hand.
    gltf::Document doc;
    doc.buffer_views.push_back(gltf::BufferView{0, 0, 4, std::nullopt});
    gltf::Accessor empty;
    // Gives the accessor a real view, so the read goes through the buffer with zero elements to
    // copy.
    empty.buffer_view = 0;
    doc.accessors.push_back(empty);
    const gltf::LoadedBuffers buffers{std::vector<std::uint8_t>(4, 0)};
    auto read = gltf::read_float_accessor(doc, buffers, 0, 1);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->empty());
}

TEST(AccessorData, ViewRangeAndViewsInsideBuffers) {
    Gltf g;
    std::vector<float> xyz(9, 0.0f);
    // Stride 4 is narrower than a 12-byte VEC3. The view itself still lies inside the buffer, so
    // only the accessor check refuses.
    const auto view = g.add_view(xyz.data(), xyz.size() * 4, 4);
    g.add_accessor(view, 5126, 3, "VEC3");
    g.finish_buffer();
    auto doc = doc_of(g.json);
    auto buffers = load_buffers(doc, std::span<const std::uint8_t>(g.bin), kBig, kBig);
    ASSERT_TRUE(buffers.has_value());
    EXPECT_TRUE(check_buffer_views(doc, *buffers).has_value());
    EXPECT_EQ(check_accessor_data(doc, *buffers, doc.accessors[0]).error(),
              invalid_request("accessorがbufferViewの範囲を超えています。"));

    // 4 + 36 = 40 runs past the 36-byte buffer. The buffers loaded earlier are reused, since only
    // the view changes.
    g.json["bufferViews"][0]["byteOffset"] = 4;
    doc = doc_of(g.json);
    EXPECT_EQ(check_buffer_views(doc, *buffers).error(), invalid_request("bufferViewがbuffer範囲を超えています。"));
    // With wrapping, 2^64 - 1 + 36 would give 35 and seem to fit.
    g.json["bufferViews"][0]["byteOffset"] = ~0ull;
    doc = doc_of(g.json);
    EXPECT_EQ(check_buffer_views(doc, *buffers).error(), invalid_request("bufferViewがbuffer範囲を超えています。"));
}

}  // namespace
}  // namespace corvalen::asset_validation
