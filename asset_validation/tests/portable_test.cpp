/*
 * Exercises asset validation at two levels: first raw bytes in memory through validate_asset, then
 * files on disk through check_portable_asset and its two folder-based forms. Small builders make a
 * record (the JSON that declares an asset) and matching GLB, VRM or motion bytes, and failure()
 * flattens each outcome to one string for comparison. The disk tests share a fixture that creates
 * a temporary root with an assets folder inside it, so a test can also place files just outside
 * that folder. Many refusals share one text, so a case usually starts from an accepted input and
 * changes a single thing.
 */
#include "corvalen/asset_validation/portable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "corvalen/asset_validation/audio.h"
#include "corvalen/asset_validation/model.h"
#include "corvalen/validation/asset_kinds.h"
#include "effect/zip_builder.h"
#include "audio_fixtures.h"
#include "gltf_fixtures.h"
#include "image_fixtures.h"

namespace corvalen::asset_validation {
namespace {

namespace fs = std::filesystem;
using testing::as_bytes;
using testing::Gltf;

// An empty mime_type leaves the key out altogether instead of storing an empty string, so
// record("image") stands for a record that declares no type.
Json record(std::string_view kind, std::string_view mime_type = "") {
    Json r = Json::object();
    r["kind"] = kind;
    if (!mime_type.empty()) {
        r["mime_type"] = mime_type;
    }
    return r;
}

// Code and message are joined because the same text occurs under different codes: the size message
// is invalid_request from validate_asset but invalid_archive from the portable checks. Success
// becomes "(accepted)", so one EXPECT_EQ covers both outcomes and a mismatch prints the actual
// error.
std::string failure(const std::expected<Json, AssetError>& result) {
    return result ? "(accepted)" : result.error().code + " " + result.error().message;
}

// An avatar: one triangle plus the fifteen required bones on nodes 1..15.
std::string vrm(Json meta) {
    Gltf g = testing::one_triangle();
    static const char* const kBones[] = {"hips",          "spine",        "head",          "leftUpperArm",
                                         "leftLowerArm",  "leftHand",     "rightUpperArm", "rightLowerArm",
                                         "rightHand",     "leftUpperLeg", "leftLowerLeg",  "leftFoot",
                                         "rightUpperLeg", "rightLowerLeg", "rightFoot"};
    Json bones = Json::object();
    for (const char* bone : kBones) {
        // The node is appended before the size is read, so size() - 1 is the index of the node
        // just added. With the triangle on node 0, "hips" gets 1 and "rightFoot" gets 15.
        g.json["nodes"].push_back(Json::object());
        bones[bone] = Json{{"node", g.json["nodes"].size() - 1}};
    }
    g.json["extensions"]["VRMC_vrm"] = Json{{"specVersion", "1.0"}, {"meta", meta}, {"humanoid", {{"humanBones", bones}}}};
    return g.glb();
}

Json vrm_meta(Json allow) {
    Json meta = {{"name", "アバター"}, {"licenseUrl", "https://example.invalid/license"}, {"authors", {"作者"}}};
    // A null argument omits allowRedistribution, while any other value is stored with its JSON
    // type intact. VrmLicence relies on that to tell 1 from true.
    if (!allow.is_null()) {
        meta["allowRedistribution"] = allow;
    }
    return meta;
}

// A motion: a node animated over `seconds`.
Gltf motion(float seconds) {
    Gltf g = testing::one_triangle();
    // The add_ helpers return indices, and the returned value is used below both to reach the
    // accessor and to name it as the sampler input.
    const auto times = g.add_floats({0.0f, seconds});
    // Two VEC3 keys, one for each time: 2 × 3 floats × 4 bytes = 24 bytes. The key count has to
    // match the number of times.
    const std::vector<float> xyz = {0, 0, 0, 1, 1, 1};
    const auto values = g.add_accessor(g.add_view(xyz.data(), xyz.size() * 4), 5126, 2, "VEC3");
    // The time accessor's declared range repeats its data, 0 to `seconds`, so the length of the
    // motion is the same whether it is taken from the range or from the values.
    g.json["accessors"][times]["min"] = {0.0};
    g.json["accessors"][times]["max"] = {seconds};
    g.json["animations"] = Json::array({Json{
        {"samplers", Json::array({Json{{"input", times}, {"output", values}}})},
        {"channels", Json::array({Json{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}})}}});
    g.json["extensions"]["VRMC_vrm_animation"] = Json{{"specVersion", "1.0"}};
    return g;
}

// Empty bytes give the size error even for an unknown kind, which shows that size is tested before
// kind. The upper limit is inclusive: kMaxAssetBytes + 1 is refused, and dropping one byte makes
// the same buffer acceptable.
TEST(ValidateAsset, SizeComesFirst) {
    EXPECT_EQ(failure(validate_asset(record("image"), {})), "invalid_request 素材の容量が不正です。");
    EXPECT_EQ(failure(validate_asset(record("unknown"), {})), "invalid_request 素材の容量が不正です。");
    std::vector<std::uint8_t> over(kMaxAssetBytes + 1, 0);
    EXPECT_EQ(failure(validate_asset(record("gltf_dependency"), over)), "invalid_request 素材の容量が不正です。");
    over.pop_back();
    EXPECT_EQ(failure(validate_asset(record("gltf_dependency"), over)), "(accepted)");
}

// The kind is compared as an exact string, so case and a trailing space matter. A numeric kind, a
// missing kind and a record that is not an object all end in the same ordinary error. The three
// bytes are there to get past the earlier size test.
TEST(ValidateAsset, KindMustBeListedExactly) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    for (const Json& asset : {record("Image"), record("image "), Json{{"kind", 3}}, Json::object(), Json::array(),
                              Json("image")}) {
        EXPECT_EQ(failure(validate_asset(asset, bytes)), "invalid_request 対応していない素材形式です。")
            << to_compact_json(asset);
    }
}

TEST(ValidateAsset, ImageKindsRunTheImageCheck) {
    const std::string png = testing::make_png(2, 3);
    for (const char* kind : {"image", "texture", "character_image"}) {
        auto meta = validate_asset(record(kind), as_bytes(png));
        ASSERT_TRUE(meta) << kind << " " << meta.error().message;
        // 2 × 3 pixels × 4 bytes = 24 decoded bytes. The comparison is on serialized text, so an
        // added, renamed or reordered key fails it as well as a changed value.
        EXPECT_EQ(to_compact_json(*meta), R"({"decoded_bytes":24,"height":3,"mime_type":"image/png","width":2})");
    }
    EXPECT_EQ(failure(validate_asset(record("image"), as_bytes(testing::make_gif()))),
              "invalid_request PNG/JPEG/WebP画像を指定してください。");
}

TEST(ValidateAsset, AudioRunsTheAudioCheck) {
    const std::string wav = testing::make_wav(8000, 1, 400);
    auto meta = validate_asset(record("audio"), as_bytes(wav));
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ((*meta)["mime_type"], "audio/wav");
    // The error is taken from validate_audio itself rather than spelled out, so this pins that
    // validate_asset hands it on unchanged and stays valid if the wording changes. The string
    // passed to as_bytes is a temporary that lives until the end of the full expression, which
    // covers the call.
    auto direct = validate_audio(as_bytes(std::string("not audio")));
    ASSERT_FALSE(direct);
    EXPECT_EQ(validate_asset(record("audio"), as_bytes(std::string("not audio"))).error(), direct.error());
}

TEST(ValidateAsset, GltfDependency) {
    // Ten equal bytes are no image, so the declared type alone decides the outcome: as
    // application/octet-stream they are a buffer, as image/png they go to the image check and are
    // refused.
    const std::vector<std::uint8_t> ten(10, 7);
    auto buffer = validate_asset(record("gltf_dependency", "application/octet-stream"), ten);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(to_compact_json(*buffer), R"({"bytes":10,"mime_type":"application/octet-stream","role":"buffer"})");
    EXPECT_EQ(failure(validate_asset(record("gltf_dependency", "image/png"), ten)),
              "invalid_request PNG/JPEG/WebP画像を指定してください。");
    // PNG bytes declared as JPEG are accepted here, and the result reports the detected type.
    // Holding the declared type against the content belongs to the portable check, as
    // ImageDeclaredAsPng shows.
    auto image = validate_asset(record("gltf_dependency", "image/jpeg"), as_bytes(testing::make_png(1, 1)));
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)["mime_type"], "image/png");
}

TEST(ValidateAsset, ModelsAreMarkedSelfContained) {
    const std::string glb = testing::one_triangle().glb();
    for (const char* kind : {"model", "avatar_model"}) {
        auto meta = validate_asset(record(kind), as_bytes(glb));
        ASSERT_TRUE(meta) << meta.error().message;
        EXPECT_TRUE(json_equal((*meta)["self_contained"], true));
        EXPECT_EQ((*meta)["mime_type"], "model/gltf-binary");
    }
    // Thirty bytes keep the 12-byte GLB header, the 8-byte chunk header and the first 10 bytes of
    // JSON, so the stated lengths run past the end of the data.
    std::string broken = glb.substr(0, 30);
    auto direct = validate_model(as_bytes(broken), kMaxAssetBytes, kMaxAssetBytes);
    ASSERT_FALSE(direct);
    EXPECT_EQ(validate_asset(record("model"), as_bytes(broken)).error(), direct.error());
}

TEST(ValidateAsset, Motions) {
    auto meta = validate_asset(record("avatar_motion"), as_bytes(motion(2.5f).glb()));
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_TRUE(json_equal((*meta)["duration_ms"], 2500u));
    EXPECT_TRUE(json_equal((*meta)["self_contained"], true));
    // The duration limit is inclusive: exactly 300 seconds passes, and 300.001 below does not.
    // Floats near 300 are about 0.00003 apart, so the two values stay distinct after rounding.
    EXPECT_TRUE(validate_asset(record("avatar_motion"), as_bytes(motion(300.0f).glb())));

    // One text covers every refusal below, so each case must break only what it is meant to test.
    // The first keeps a valid motion but sends it as glTF JSON instead of GLB.
    const std::string refused = "invalid_request VRMAモーションを指定してください。";
    EXPECT_EQ(failure(validate_asset(record("avatar_motion"), as_bytes(motion(2.5f).gltf_json()))), refused);
    EXPECT_EQ(failure(validate_asset(record("avatar_motion"), as_bytes(motion(300.001f).glb()))), refused);
    EXPECT_EQ(failure(validate_asset(record("avatar_motion"), as_bytes(testing::one_triangle().glb()))), refused);
    Gltf no_extension = motion(1.0f);
    // The key stays present with a null value, which must count the same as having no extension.
    no_extension.json["extensions"]["VRMC_vrm_animation"] = nullptr;
    EXPECT_EQ(failure(validate_asset(record("avatar_motion"), as_bytes(no_extension.glb()))), refused);
    // The reverse case: the extension is present, even if empty, but no animation has been added
    // to the triangle.
    Gltf no_animation = testing::one_triangle();
    no_animation.json["extensions"]["VRMC_vrm_animation"] = Json::object();
    EXPECT_EQ(failure(validate_asset(record("avatar_motion"), as_bytes(no_animation.glb()))), refused);
}

TEST(ValidateAsset, MotionSizeLimit) {
    // The binary chunk grows until the GLB is exactly `total` bytes; the
    // JSON's byteLength changes with it, so adjust until it settles.
    auto padded = [](std::size_t total) {
        // The first guess is the gap between the wanted size and an unpadded motion. It can
        // overshoot, because a larger byteLength takes more digits in the JSON.
        std::size_t pad = total - motion(1.0f).glb().size();
        for (int round = 0; round < 4; ++round) {
            Gltf g = motion(1.0f);
            g.bin.resize(g.bin.size() + pad, 0);
            const std::string out = g.glb();
            if (out.size() == total) {
                return out;
            }
            // If the result is 4 bytes too large, the next round pads 4 bytes less. The arithmetic
            // is unsigned, yet it also corrects a result that is too small, since the wrapped
            // difference subtracts back to the right value.
            pad -= out.size() - total;
        }
        // Reached only if four rounds do not settle. The empty string cannot pass unnoticed: the
        // size assertion below catches it for `exact`, and for `over` the empty-input error has a
        // different text from the expected one.
        return std::string();
    };
    const std::string exact = padded(kMaxMotionBytes);
    ASSERT_EQ(exact.size(), kMaxMotionBytes);
    EXPECT_TRUE(validate_asset(record("avatar_motion"), as_bytes(exact)));
    // The step is 4 and not 1 because GLB chunks are aligned to 4 bytes, so the next possible file
    // size above a multiple of 4 is 4 bytes larger.
    const std::string over = padded(kMaxMotionBytes + 4);
    EXPECT_EQ(failure(validate_asset(record("avatar_motion"), as_bytes(over))),
              "invalid_request VRMAモーションを指定してください。");
}

TEST(ValidateAsset, EffectsRunThePackageCheck) {
    using namespace testing;
    const std::string png = make_png(1, 1);
    const std::string manifest =
        R"({"format":"corvalen-effect","version":1,"target":"screen","renderer":"image","image":"a.png"})";
    auto meta = validate_asset(record("effect"), zip_of({file_entry("manifest.json", manifest), file_entry("a.png", png)}));
    ASSERT_TRUE(meta) << meta.error().message;
    // One pixel of 4 bytes gives decoded_texture_bytes 4. expanded_bytes is the sum of the two
    // entries' unpacked sizes, not the size of the zip.
    EXPECT_EQ(to_compact_json(*meta), R"({"decoded_texture_bytes":4,"effect":{"parameters":{},"renderer":"image",)"
                                      R"("target":"screen"},"expanded_bytes":)" +
                                          std::to_string(manifest.size() + png.size()) +
                                          R"(,"mime_type":"application/vnd.corvalen.effect+zip"})");

    // A texture the image check refuses keeps the image check's own text.
    auto gif = validate_asset(record("effect"), zip_of({file_entry("manifest.json", manifest),
                                                        file_entry("a.png", make_gif())}));
    ASSERT_FALSE(gif);
    EXPECT_EQ(gif.error().message, "PNG/JPEG/WebP画像を指定してください。");
    // A JPEG named .png is refused by the extension rule.
    auto jpeg = validate_asset(record("effect"), zip_of({file_entry("manifest.json", manifest),
                                                         file_entry("a.png", make_jpeg(8, 8))}));
    ASSERT_FALSE(jpeg);
    EXPECT_EQ(jpeg.error().message, "エフェクト素材: テクスチャは拡張子と内容が一致するPNG/JPEG/WebPにしてください。");
}

// Acceptance depends on the pair, not on the type alone: application/octet-stream is fine for
// character_image but not for effect, and application/vrm is fine for model but not for
// avatar_motion. Types are matched case-sensitively, and an unlisted or empty kind accepts nothing
// here.
TEST(KindMime, AcceptedPairs) {
    EXPECT_TRUE(validation::asset_kind_accepts_mime("image", "image/webp"));
    EXPECT_TRUE(validation::asset_kind_accepts_mime("character_image", "application/octet-stream"));
    EXPECT_FALSE(validation::asset_kind_accepts_mime("texture", "image/gif"));
    EXPECT_TRUE(validation::asset_kind_accepts_mime("model", "application/vrm"));
    EXPECT_FALSE(validation::asset_kind_accepts_mime("avatar_motion", "application/vrm"));
    EXPECT_TRUE(validation::asset_kind_accepts_mime("avatar_motion", "application/vrma"));
    EXPECT_TRUE(validation::asset_kind_accepts_mime("audio", "audio/x-wav"));
    EXPECT_FALSE(validation::asset_kind_accepts_mime("audio", "audio/flac"));
    EXPECT_TRUE(validation::asset_kind_accepts_mime("effect", "application/vnd.corvalen.effect+zip"));
    EXPECT_FALSE(validation::asset_kind_accepts_mime("effect", "application/octet-stream"));
    EXPECT_TRUE(validation::asset_kind_accepts_mime("gltf_dependency", "application/gltf-buffer"));
    EXPECT_FALSE(validation::asset_kind_accepts_mime("gltf_dependency", "application/vrm"));
    EXPECT_FALSE(validation::asset_kind_accepts_mime("prefab", "application/json"));
    EXPECT_FALSE(validation::asset_kind_accepts_mime("", ""));
    EXPECT_FALSE(validation::asset_kind_accepts_mime("image", "IMAGE/PNG"));
}

// Aliases fold to one name so that a declared type can be compared with a detected one. VRM and
// VRMA both become model/gltf-binary because both are GLB containers, and a type without an alias,
// such as image/png, comes back unchanged.
TEST(KindMime, CanonicalForms) {
    EXPECT_EQ(canonical_mime_type("audio/mp3"), "audio/mpeg");
    EXPECT_EQ(canonical_mime_type("audio/wave"), "audio/wav");
    EXPECT_EQ(canonical_mime_type("audio/x-wav"), "audio/wav");
    EXPECT_EQ(canonical_mime_type("application/ogg"), "audio/ogg");
    EXPECT_EQ(canonical_mime_type("application/vrm"), "model/gltf-binary");
    EXPECT_EQ(canonical_mime_type("application/vrma"), "model/gltf-binary");
    EXPECT_EQ(canonical_mime_type("application/json"), "model/gltf+json");
    EXPECT_EQ(canonical_mime_type("image/png"), "image/png");
}

// A temporary folder with a small vocabulary of files, removed at the end.
class PortableAsset : public ::testing::Test {
protected:
    // The random number and the process id keep test runs in progress at the same time from
    // sharing a folder. Creating dir_ / "assets" creates dir_ too.
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("corvalen-portable-" + std::to_string(rd()) + std::to_string(::getpid()));
        fs::create_directories(dir_ / "assets");
    }
    // Runs even after a failed ASSERT. remove_all deletes symbolic links themselves rather than
    // what they point to, so the links made by some tests need no special care.
    void TearDown() override { fs::remove_all(dir_); }

    // Creates missing parent folders, so a name like "real/a.png" works, and replaces an existing
    // file, which lets loops reuse a name. The stream is a temporary that closes at the end of its
    // statement, so the content is written out before the path is returned.
    fs::path write(const std::string& name, std::string_view content) {
        const fs::path path = dir_ / "assets" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return path;
    }

    // The size is the one the record's owner claims, passed separately from the file so that a
    // test can make the two disagree.
    std::string check(const fs::path& path, const Json& asset, std::uint64_t size) {
        return failure(check_portable_asset(path, asset, size));
    }

    // The temporary root. Only its assets subfolder plays the part of the asset folder; files
    // placed directly under the root count as outside it but are still cleaned up.
    fs::path dir_;
};

TEST_F(PortableAsset, ImageDeclaredAsPng) {
    const std::string png = testing::make_png(1, 1);
    const fs::path path = write("a.png", png);
    auto meta = check_portable_asset(path, record("image", "image/png"), png.size());
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ((*meta)["mime_type"], "image/png");
    // The claimed size must match the file exactly, so one byte either way is refused.
    EXPECT_EQ(check(path, record("image", "image/png"), png.size() - 1), "invalid_archive 素材の容量が不正です。");
    EXPECT_EQ(check(path, record("image", "image/png"), png.size() + 1), "invalid_archive 素材の容量が不正です。");
    EXPECT_EQ(check(path, record("image", "image/jpeg"), png.size()),
              "invalid_archive 素材のMIME型が実ファイルの内容と一致しません。");
    // application/octet-stream says nothing about the content, so there is no type to contradict
    // the PNG. image/gif below fails earlier, as a pair the kind does not support, which is why
    // its message is not the mismatch one.
    EXPECT_EQ(check(path, record("image", "application/octet-stream"), png.size()), "(accepted)");
    EXPECT_EQ(check(path, record("image", "image/gif"), png.size()), "invalid_archive 素材の種別とMIME型が未対応です。");
    EXPECT_EQ(check(path, record("image"), png.size()), "invalid_archive 素材の種別とMIME型が未対応です。");
}

TEST_F(PortableAsset, DeclaredMimeTypeFallsBackToTheMetadata) {
    const std::string png = testing::make_png(1, 1);
    const fs::path path = write("a.png", png);
    Json asset = record("image");
    // Without the fallback this record would count as declaring no type and be refused, as the
    // last case of ImageDeclaredAsPng is.
    asset["metadata"] = {{"mime_type", "image/png"}};
    EXPECT_EQ(check(path, asset, png.size()), "(accepted)");
    asset["mime_type"] = 5;  // not a string: the metadata's is used
    EXPECT_EQ(check(path, asset, png.size()), "(accepted)");
}

TEST_F(PortableAsset, FileErrors) {
    EXPECT_EQ(check(dir_ / "assets" / "missing.png", record("image", "image/png"), 1),
              "io_error 素材ファイルを読み込めません。");
    // The explicit length of 3 keeps the NUL inside the path. A C call would stop at it and see
    // just "a", a different file from the one named.
    EXPECT_EQ(check(fs::path(std::string("a\0b", 3)), record("image", "image/png"), 1),
              "io_error 素材ファイルを読み込めません。");
    // A directory is reported through the size error, not as io_error.
    EXPECT_EQ(check(dir_ / "assets", record("image", "image/png"), 0), "invalid_archive 素材の容量が不正です。");
    // One byte on disk is enough, since it is the claimed size that exceeds the limit.
    const fs::path path = write("big.bin", "x");
    EXPECT_EQ(check(path, record("gltf_dependency", "application/octet-stream"), kMaxAssetBytes + 1),
              "invalid_archive 素材の容量が不正です。");
}

TEST_F(PortableAsset, SymbolicLinksAreNotFollowed) {
    // The link's target is a valid PNG of the claimed size, so the link itself is the sole reason
    // for the refusal.
    const std::string png = testing::make_png(1, 1);
    const fs::path outside = dir_ / "outside.png";
    std::ofstream(outside, std::ios::binary) << png;
    fs::create_symlink(outside, dir_ / "assets" / "link.png");
    EXPECT_EQ(check(dir_ / "assets" / "link.png", record("image", "image/png"), png.size()),
              "io_error 素材ファイルを読み込めません。");

    // Through a linked folder inside the assets folder.
    fs::create_directories(dir_ / "elsewhere");
    std::ofstream(dir_ / "elsewhere" / "a.png", std::ios::binary) << png;
    // Here the last component is an ordinary file and the link sits in the middle of the path.
    // check_portable_asset_in takes the folder and the relative path separately, so the parts
    // below the folder can be told apart from the folder itself.
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "assets" / "linked");
    EXPECT_EQ(failure(check_portable_asset_in(dir_ / "assets", "linked/a.png", record("image", "image/png"), png.size())),
              "io_error 素材ファイルを読み込めません。");
    // The control case: the same layout with a real folder is accepted, so the refusal above comes
    // from the link.
    write("real/a.png", png);
    EXPECT_EQ(failure(check_portable_asset_in(dir_ / "assets", "real/a.png", record("image", "image/png"), png.size())),
              "(accepted)");
    // The path's spelling is judged, not just where it leads. "real/../real/a.png", "./real/a.png"
    // and "real//a.png" would all resolve to the file accepted above, yet they are refused, as are
    // a step out of the folder and an empty path.
    for (const char* bad : {"../outside.png", "real/../real/a.png", "./real/a.png", "real//a.png", ""}) {
        EXPECT_EQ(failure(check_portable_asset_in(dir_ / "assets", bad, record("image", "image/png"), png.size())),
                  "io_error 素材ファイルを読み込めません。")
            << bad;
    }
}

// The export's form: content already read, held against the file at the
// path inside the folder.
TEST_F(PortableAsset, ReadContentMustComeFromTheFileInTheFolder) {
    const std::string png = testing::make_png(1, 1);
    const fs::path path = write("a.png", png);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Json asset = record("image", "image/png");
    // The descriptor ties the bytes to a file: it must be open on the same file that the path
    // names inside the folder. For an honest caller the result must equal that of the form that
    // reads the file itself.
    auto read = check_portable_asset_read(dir_ / "assets", "a.png", asset, fd, as_bytes(png));
    auto in = check_portable_asset_in(dir_ / "assets", "a.png", asset, png.size());
    ASSERT_TRUE(read && in) << failure(read) << failure(in);
    EXPECT_TRUE(json_equal(*read, *in));

    // The content rules run on the bytes given.
    EXPECT_EQ(failure(check_portable_asset_read(dir_ / "assets", "a.png", record("image", "image/jpeg"), fd,
                                                as_bytes(png))),
              "invalid_archive 素材のMIME型が実ファイルの内容と一致しません。");
    // Bytes of another length than the file at the path.
    const std::string shorter = png.substr(0, png.size() - 1);
    EXPECT_EQ(failure(check_portable_asset_read(dir_ / "assets", "a.png", asset, fd, as_bytes(shorter))),
              "invalid_archive 素材の容量が不正です。");
    // The same bytes read from another file (or from the file before another
    // was swapped in at the path) are not the file inside the folder.
    const int copy = ::open(write("copy.png", png).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(failure(check_portable_asset_read(dir_ / "assets", "a.png", asset, copy, as_bytes(png))),
              "io_error 素材ファイルを読み込めません。");
    // The path now links to the very file that `copy` is open on. Following the link would make
    // the identities match, so this refusal shows that the link is not followed.
    fs::remove(path);
    fs::create_symlink(dir_ / "assets" / "copy.png", path);
    EXPECT_EQ(failure(check_portable_asset_read(dir_ / "assets", "a.png", asset, copy, as_bytes(png))),
              "io_error 素材ファイルを読み込めません。");
    ::close(copy);
    ::close(fd);
}

// Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
// blocking open would hang the test instead of failing it. The refusal is the same size error that
// a directory gets.
TEST_F(PortableAsset, FifoIsRefusedWithoutWaiting) {
    const fs::path fifo = dir_ / "assets" / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(check(fifo, record("image", "image/png"), 10), "invalid_archive 素材の容量が不正です。");
}

TEST_F(PortableAsset, GlbHeader) {
    const std::string glb = testing::one_triangle().glb();
    const fs::path good = write("m.glb", glb);
    auto meta = check_portable_asset(good, record("model", "model/gltf-binary"), glb.size());
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_TRUE(json_equal((*meta)["self_contained"], true));

    std::string wrong_length = glb;
    // Byte 8 is the low byte of the little-endian total length. Adding 4 changes it even if it
    // wraps, so the header no longer agrees with the file size, while the size claimed for the
    // file remains right.
    wrong_length[8] = static_cast<char>(wrong_length[8] + 4);
    EXPECT_EQ(check(write("len.glb", wrong_length), record("model", "model/gltf-binary"), glb.size()),
              "invalid_archive GLBのヘッダーが不正です。");
    // Just the file header, with no room for a first chunk.
    const std::string twelve = glb.substr(0, 12);
    EXPECT_EQ(check(write("short.glb", twelve), record("model", "model/gltf-binary"), 12),
              "invalid_archive GLBのヘッダーが不正です。");
    std::string version3 = glb;
    // Byte 4 is the low byte of the container version, which is 2 in a valid file.
    version3[4] = 3;
    EXPECT_EQ(check(write("v3.glb", version3), record("model", "model/gltf-binary"), glb.size()),
              "invalid_archive GLBのヘッダーが不正です。");
    std::string bin_first = glb;
    // Byte 16 starts the first chunk's type, so "JSON" becomes "BSON" and the first chunk is no
    // longer a JSON chunk.
    bin_first[16] = 'B';
    EXPECT_EQ(check(write("bin.glb", bin_first), record("model", "model/gltf-binary"), glb.size()),
              "invalid_archive GLBのヘッダーが不正です。");
    std::string chunk_too_long = glb;
    // The 12-byte header and 8-byte chunk header leave glb.size() - 20 bytes for the first chunk,
    // so this length is one byte too many. It is written low byte first: 0x0234 would become 34 02
    // 00 00.
    const std::uint32_t limit = static_cast<std::uint32_t>(glb.size() - 20 + 1);
    for (int i = 0; i < 4; ++i) chunk_too_long[12 + i] = static_cast<char>(limit >> (8 * i));
    EXPECT_EQ(check(write("chunk.glb", chunk_too_long), record("model", "model/gltf-binary"), glb.size()),
              "invalid_archive GLBのヘッダーが不正です。");
    // Without a model kind the header is not looked at here.
    EXPECT_EQ(check(write("dep.bin", wrong_length), record("gltf_dependency", "application/gltf-buffer"), glb.size()),
              "(accepted)");
}

TEST_F(PortableAsset, GltfJsonReferences) {
    // Replaces the first buffer's uri and serializes the document again. The text changes length
    // with the uri, so callers pass text.size() and the size test does not hide the result under
    // test.
    auto with_buffer_uri = [](Json uri) {
        Gltf g = testing::one_triangle();
        std::string text = g.gltf_json();
        Json doc = *parse_json_value(text);
        doc["buffers"][0]["uri"] = uri;
        return to_compact_json(doc);
    };
    const std::string embedded = testing::one_triangle().gltf_json();
    EXPECT_EQ(check(write("e.gltf", embedded), record("model", "model/gltf+json"), embedded.size()), "(accepted)");
    EXPECT_EQ(check(write("e2.gltf", embedded), record("model", "application/json"), embedded.size()), "(accepted)");

    const std::string external = "invalid_archive 外部URIや相対ファイルを参照するglTFは同梱できません。";
    // A uri that is present but null is not treated as absent, "data" without its colon is not a
    // data URI, and a number is refused with the same text rather than as a type error.
    for (const Json& uri : {Json("model.bin"), Json(nullptr), Json("data"), Json("https://example.invalid/a.bin"), Json(3)}) {
        const std::string text = with_buffer_uri(uri);
        EXPECT_EQ(check(write("x.gltf", text), record("model", "model/gltf+json"), text.size()), external)
            << to_compact_json(uri);
    }

    // Parses a fresh document for each call and lets the callback edit it by reference, so changes
    // do not carry over between cases.
    auto doc_text = [](auto change) {
        Json doc = *parse_json_value(testing::one_triangle().gltf_json());
        change(doc);
        return to_compact_json(doc);
    };
    const std::string arrays = "invalid_archive glTFのbuffersとimagesは配列にしてください。";
    const std::string images_object = doc_text([](Json& d) { d["images"] = Json::object(); });
    EXPECT_EQ(check(write("i.gltf", images_object), record("model", "model/gltf+json"), images_object.size()), arrays);
    const std::string image_uri = doc_text([](Json& d) { d["images"] = Json::array({Json{{"uri", "tex.png"}}}); });
    EXPECT_EQ(check(write("iu.gltf", image_uri), record("model", "model/gltf+json"), image_uri.size()), external);
    // The version has to be 2.0 itself; a longer string that begins with it is not enough.
    const std::string version = doc_text([](Json& d) { d["asset"]["version"] = "2.0.1"; });
    EXPECT_EQ(check(write("v.gltf", version), record("model", "model/gltf+json"), version.size()),
              "invalid_archive glTF 2.0素材が必要です。");
    const std::string not_json = "{\"asset\":";
    EXPECT_EQ(check(write("n.gltf", not_json), record("model", "model/gltf+json"), not_json.size()),
              "invalid_archive glTFのJSONが不正です。");
}

TEST_F(PortableAsset, AudioAliasesAreFoldedBeforeComparing) {
    // Declared as application/ogg but detected as audio/ogg: the two agree only after both are
    // reduced to the canonical name. audio/mpeg is still a different type after that and is
    // refused.
    const std::string ogg = testing::encode_audio("ogg", "libvorbis", 44100, 1, 4096);
    const fs::path path = write("a.ogg", ogg);
    auto meta = check_portable_asset(path, record("audio", "application/ogg"), ogg.size());
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ((*meta)["mime_type"], "audio/ogg");
    EXPECT_EQ(check(path, record("audio", "audio/mpeg"), ogg.size()),
              "invalid_archive 素材のMIME型が実ファイルの内容と一致しません。");
    const std::string wav = testing::make_wav(8000, 1, 400);
    EXPECT_EQ(check(write("a.wav", wav), record("audio", "audio/x-wav"), wav.size()), "(accepted)");
}

TEST_F(PortableAsset, GltfBufferFileDeclaredAsGltfBuffer) {
    const std::string data(64, '\x01');
    EXPECT_EQ(check(write("b.bin", data), record("gltf_dependency", "application/gltf-buffer"), data.size()), "(accepted)");
    // The code is invalid_request, not invalid_archive: the content check fails before any
    // comparison of types, and its error comes through unchanged.
    EXPECT_EQ(check(write("c.bin", data), record("gltf_dependency", "image/png"), data.size()),
              "invalid_request PNG/JPEG/WebP画像を指定してください。");
}

TEST_F(PortableAsset, VrmLicence) {
    // The refusal comes from the licence inside the file; the record carries none.
    const std::string forbidden = vrm(vrm_meta(false));
    EXPECT_EQ(check(write("f.vrm", forbidden), record("avatar_model", "application/vrm"), forbidden.size()),
              "export_forbidden 素材内のライセンスが再配布を許可していません。");

    const std::string allowed = vrm(vrm_meta(true));
    // With redistribution allowed and no licence in the record there is nothing to compare, so the
    // file passes.
    const fs::path path = write("a.vrm", allowed);
    EXPECT_EQ(check(path, record("avatar_model", "application/vrm"), allowed.size()), "(accepted)");

    Json same = record("avatar_model", "application/vrm");
    same["license"] = vrm_meta(true);
    EXPECT_EQ(check(path, same, allowed.size()), "(accepted)");

    Json differs = record("avatar_model", "application/vrm");
    // The licences differ in one field alone, 1 against true. The comparison respects JSON types,
    // so a number does not equal a boolean.
    differs["license"] = vrm_meta(Json(1));
    EXPECT_EQ(check(path, differs, allowed.size()), "invalid_archive 素材ライセンスが実ファイルの内容と一致しません。");

    // A null licence inside the metadata gives way to the record's own.
    Json fallback = record("avatar_model", "application/vrm");
    fallback["metadata"] = {{"license", nullptr}};
    fallback["license"] = Json{{"name", "other"}};
    EXPECT_EQ(check(path, fallback, allowed.size()), "invalid_archive 素材ライセンスが実ファイルの内容と一致しません。");
    fallback["license"] = vrm_meta(true);
    EXPECT_EQ(check(path, fallback, allowed.size()), "(accepted)");

    // A licence inside the metadata wins over the record's own, whatever its type.
    Json inner = record("avatar_model", "application/vrm");
    // The record's own licence matches the file, so the refusal can only come from the string
    // inside the metadata taking its place.
    inner["metadata"] = {{"license", "CC0"}};
    inner["license"] = vrm_meta(true);
    EXPECT_EQ(check(path, inner, allowed.size()), "invalid_archive 素材ライセンスが実ファイルの内容と一致しません。");
}

TEST_F(PortableAsset, ModelErrorsPassThrough) {
    // A self-contained JSON text that the model check refuses.
    Json doc = *parse_json_value(testing::one_triangle().gltf_json());
    // Node 0 becomes its own child, a cycle. The document still refers to nothing outside itself,
    // so it passes the reference rules and reaches the model check, whose code and message must
    // both arrive unaltered.
    doc["nodes"][0]["children"] = Json::array({0});
    const std::string text = to_compact_json(doc);
    auto direct = validate_model(as_bytes(text), kMaxAssetBytes, kMaxAssetBytes);
    ASSERT_FALSE(direct);
    EXPECT_EQ(check(write("bad.gltf", text), record("model", "model/gltf+json"), text.size()),
              direct.error().code + " " + direct.error().message);
}

}  // namespace
}  // namespace corvalen::asset_validation
