// A part of an asset is read alone: a byte range or a HEAD of a large asset
// costs the bytes it answers, not the whole file.
#include <gtest/gtest.h>

#include <fstream>

#include "corvalen/local_authoring/local_api.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::FaultyFileSystem;
using testing::TempDir;

// Counts the bytes every read moves.
class CountingFileSystem : public FaultyFileSystem {
public:
    // Running total of both kinds of read; a test sets it to 0 before the read it measures.
    std::uint64_t bytes_read = 0;
    std::expected<std::size_t, std::error_code> read(int fd, void* buffer, std::size_t size) override {
        auto n = FaultyFileSystem::read(fd, buffer, size);
        // A failed read holds an error instead of a count, so it adds nothing.
        if (n) bytes_read += *n;
        return n;
    }
    std::expected<std::size_t, std::error_code> read_at(int fd, void* buffer, std::size_t size,
                                                        std::uint64_t offset) override {
        auto n = FaultyFileSystem::read_at(fd, buffer, size, offset);
        if (n) bytes_read += *n;
        return n;
    }
};

// 3145733 bytes, five past a whole number of MiB, so the file does not end on a round boundary.
constexpr std::uint64_t kAssetBytes = 3u * 1024 * 1024 + 5;

// Each test gets a fresh folder with one ready asset, whose content is also kept in `asset` for
// comparison.
class AssetSpanRead : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "assets");
        // Neighbouring bytes differ (0x00, 0x9E, 0x3C for the first three), so a span read one
        // byte off does not match.
        for (std::uint64_t i = 0; i < kAssetBytes; ++i) asset.push_back(char((i * 2654435761u) >> 24));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads it.
        std::ofstream(dir / "assets/big.bin", std::ios::binary).write(asset.data(), std::streamsize(asset.size()));
        assets["asset_big"] = {{"id", "asset_big"},          {"kind", "model"},
                               {"mime_type", "model/gltf-binary"}, {"path", "assets/big.bin"},
                               {"size", kAssetBytes},        {"status", "ready"}};
    }

    std::expected<AssetContent, LocalApiError> read(AssetSpan span) {
        // Captures by reference and is passed by pointer, which holds because both outlive the
        // call below. It notes the size it is given in `told` and answers with the span under
        // test.
        const AssetSpanChoice choose = [&](std::uint64_t size) {
            told = size;
            return span;
        };
        return require_ready_asset(dir.path(), assets, "asset_big", fs, &choose);
    }

    TempDir dir;
    std::string asset;
    JsonMap assets;
    CountingFileSystem fs;
    std::uint64_t told = 0;
};

TEST_F(AssetSpanRead, OnlyTheChosenBytesAreRead) {
    // The start, a stretch in the middle, the last byte, an empty span and the whole file.
    const std::vector<AssetSpan> spans = {
        {0, 10}, {1'000'000, 65'536}, {kAssetBytes - 1, 1}, {0, 0}, {0, kAssetBytes}};
    for (const auto span : spans) {
        fs.bytes_read = 0;
        auto content = read(span);
        ASSERT_TRUE(content.has_value()) << format_local_error(content.error());
        EXPECT_EQ(told, kAssetBytes);
        // The size stays that of the whole asset, even for the empty span.
        EXPECT_EQ(content->size, kAssetBytes);
        EXPECT_EQ(content->mime_type, "model/gltf-binary");
        EXPECT_EQ(std::string(content->bytes.begin(), content->bytes.end()), asset.substr(span.first, span.count))
            << span.first << "+" << span.count;
        // Exact equality: reading ahead by a single byte would fail here.
        EXPECT_EQ(fs.bytes_read, span.count) << span.first << "+" << span.count;
    }
}

TEST_F(AssetSpanRead, ASpanPastTheEndIsRefused) {
    // The first starts at the end, the second runs one byte over, and the third has an allowed
    // count that overruns only because it starts at 1.
    for (const auto span : std::vector<AssetSpan>{{kAssetBytes, 1}, {kAssetBytes - 1, 2}, {1, kAssetBytes}}) {
        auto content = read(span);
        ASSERT_FALSE(content.has_value());
        EXPECT_EQ(content.error(), invalid_request_error("素材の範囲が不正です。"));
    }
}

// Without a chooser the whole content comes back.
TEST_F(AssetSpanRead, AWholeReadStillReportsTheSize) {
    auto content = require_ready_asset(dir.path(), assets, "asset_big", fs);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->size, kAssetBytes);
    EXPECT_EQ(content->bytes.size(), kAssetBytes);
}

}  // namespace
}  // namespace corvalen::local_authoring
