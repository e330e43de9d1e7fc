// The MCP tools upload_asset and export_zip on a real project folder.

#include <gtest/gtest.h>

#include "archive/archive_fixtures.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/mcp_tools.h"

namespace corvalen::local_authoring {
namespace {

using testing::kPixelPng;
using testing::quoted;
using testing::run_command;
using testing::TempDir;
using testing::write_text;

// Each test starts from its own temporary folder holding a real project under world, opened the
// way a tool call sees it. Tests put files into that folder directly and then act through call(),
// so a relative_path such as pixel.png means world/pixel.png.
class McpAssetTools : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests may use connection
    // and draft_id without checking them. The draft id is noted from the created session because
    // the export and edit calls need it as an argument.
    void SetUp() override {
        auto created = create_project_session(dir / "world", "MCP");
        ASSERT_TRUE(created.has_value()) << created.error().message;
        draft_id = created->state.active_draft_id;
        auto opened = open_mcp_project((dir / "world").native(), folder_project_store());
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        // The optional lets the connection be built only now, once the project folder exists.
        connection.emplace(std::move(*opened));
    }
    // Hands back the reply or the error untouched, so tests can compare a LocalApiError as a
    // whole. Requires that SetUp has filled connection.
    std::expected<Json, LocalApiError> call(std::string_view name, const Json& arguments) {
        return call_mcp_tool(*connection, name, arguments);
    }
    // Kind and MIME type stay those of a PNG whatever the path names. A test thus varies the file
    // alone, and changes a member of the returned object when it wants another fault.
    Json upload_args(std::string_view path) {
        return Json{{"relative_path", std::string(path)}, {"name", "点"}, {"kind", "image"}, {"mime_type", "image/png"}};
    }

    // Members are destroyed in reverse order, so the connection into the project goes before the
    // TempDir that holds it.
    TempDir dir;
    std::string draft_id;
    std::optional<McpConnection> connection;
};

TEST_F(McpAssetTools, UploadRegistersAReadyAsset) {
    write_text(dir / "world/pixel.png", kPixelPng);
    auto result = call("upload_asset", upload_args("pixel.png"));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["structuredContent"]["result"]["status"], "ready");

    write_text(dir / "world/empty.png", "");
    // An empty file, a folder and a file that is too large share one message. Here the code is
    // compared along with it.
    EXPECT_EQ(call("upload_asset", upload_args("empty.png")).error(),
              (LocalApiError{"invalid_request", "素材は96MiB以下の空でない通常ファイルにしてください。"}));
    std::filesystem::create_directory(dir / "world/folder");
    EXPECT_EQ(call("upload_asset", upload_args("folder")).error().message,
              "素材は96MiB以下の空でない通常ファイルにしてください。");
    Json long_name = upload_args("pixel.png");
    // One character over the limit of 200. The file itself was accepted above, which leaves the
    // name as the only fault.
    long_name["name"] = std::string(201, 'n');
    EXPECT_EQ(call("upload_asset", long_name).error(),
              (LocalApiError{"invalid_request", "nameは1〜200文字で指定してください。"}));
}

// regression: a refused upload stayed listed "uploading" and could be
// placed as a model, validated and only refused by the export. The listing
// says why it failed, and the edit, the document check and the export all
// refuse it.
TEST_F(McpAssetTools, AModelWhoseUploadWasRefusedIsNeverUsable) {
    // A GLB of version 1: its bytes arrive, the check refuses them.
    std::string bad_glb("glTF", 4);
    // The second word is the total length: 4 bytes of magic plus 4 words of 4 bytes make 20, so
    // the declared length is right. The last two words form an empty chunk header. The words are
    // copied in host byte order, which matches GLB on a little-endian machine.
    for (const std::uint32_t word : {1u, 20u, 0u, 0u}) bad_glb.append(reinterpret_cast<const char*>(&word), 4);
    write_text(dir / "world/broken.glb", bad_glb);
    auto uploaded = call("upload_asset", Json{{"relative_path", "broken.glb"}, {"name", "壊れた"}, {"kind", "model"},
                                              {"mime_type", "model/gltf-binary"}});
    ASSERT_FALSE(uploaded.has_value());
    // Copied by value, because the reply it is taken from is a temporary that ends with this
    // statement.
    const Json listed = (*call("list_assets", Json::object()))["structuredContent"]["result"]["assets"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["status"], "failed");
    EXPECT_EQ(listed[0]["rejection_reason"], uploaded.error().message);
    // The refused upload returned only an error, so the listing is where the test learns the id of
    // the asset.
    const std::string asset = listed[0]["id"].get<std::string>();

    // One expected error for two routes: placing the object by edit_draft, and checking a finished
    // document that already contains it.
    const LocalApiError unchecked{"invalid_request", "配置モデルには検証済みのGLB/glTFまたはVRM 1.0素材を選択してください。"};
    Json object = Json::parse(R"({"id": "model.broken", "kind": "mesh", "name": "壊れた", "parent_id": "object.root",
        "order": 5, "scene_id": "scene.start",
        "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
    // The literal above has no components member; these subscripts create the nested objects on
    // the way to asset_id.
    object["components"]["model"]["asset_id"] = asset;
    auto edited = call("edit_draft", Json{{"draft_id", draft_id}, {"operation_id", "place-broken"}, {"preconditions", Json::array()},
                                          {"operations", Json::array({{{"type", "object.create"}, {"object", object}}})}});
    ASSERT_FALSE(edited.has_value());
    EXPECT_EQ(edited.error().code, unchecked.code);
    EXPECT_EQ(edited.error().message, unchecked.message);

    auto draft = call("get_draft", Json{{"draft_id", draft_id}});
    ASSERT_TRUE(draft.has_value()) << draft.error().message;
    Json document = (*draft)["structuredContent"]["result"]["document"];
    // The refused edit cannot have put the object into the draft, so it is inserted by hand into
    // the copy read back. That way validate_document has to judge the asset itself instead of
    // relying on the edit.
    document["objects"]["model.broken"] = object;
    EXPECT_EQ(call("validate_document", Json{{"document", document}}).error(), unchecked);
}

TEST_F(McpAssetTools, UploadTakesExactly96MiB) {
    const auto path = dir / "world/big.bin";
    write_text(path, "");
    // 96 * 1,048,576 is 100,663,296, so this is one byte too many. resize_file extends the file
    // with zeros, which spares the test from building the content in memory.
    std::filesystem::resize_file(path, 100'663'297);
    EXPECT_EQ(call("upload_asset", upload_args("big.bin")).error().message,
              "素材は96MiB以下の空でない通常ファイルにしてください。");
    std::filesystem::resize_file(path, 100'663'296);
    // The size is accepted; the content check then refuses the zeros.
    auto at_limit = call("upload_asset", upload_args("big.bin"));
    ASSERT_FALSE(at_limit.has_value());
    // Only the absence of the size message is checked, so the wording of the content refusal may
    // change without breaking this test.
    EXPECT_NE(at_limit.error().message, "素材は96MiB以下の空でない通常ファイルにしてください。");
}

TEST_F(McpAssetTools, ExportWritesANewZipAndNeverReplaces) {
    auto exported = call("export_zip", Json{{"relative_path", "out/World.ZIP"}, {"draft_id", draft_id},
                                            {"version_id", nullptr}});
    // A folder on the way that does not exist is named, the first one.
    EXPECT_EQ(exported.error(),
              (LocalApiError{"io_error", "書き出し先のフォルダ「out」がありません。作成してから書き出してください。"}));
    // With out in place the first missing folder becomes out/年. The message must name that one,
    // not the deeper out/年/月, which is missing too.
    std::filesystem::create_directory(dir / "world/out");
    EXPECT_EQ(call("export_zip", Json{{"relative_path", "out/年/月/World.zip"}, {"draft_id", draft_id}}).error(),
              (LocalApiError{"io_error", "書き出し先のフォルダ「out/年」がありません。作成してから書き出してください。"}));
    // A file where a folder should be is no folder, wherever it stands.
    write_text(dir / "world/out/notes.txt", "メモ");
    // In the first path the file is the direct parent, in the second it stands one level higher
    // with a missing folder below it. Both must give unsafe_path, not the io_error for a missing
    // folder.
    for (const char* below_a_file : {"out/notes.txt/World.zip", "out/notes.txt/年/World.zip"}) {
        EXPECT_EQ(call("export_zip", Json{{"relative_path", below_a_file}, {"draft_id", draft_id}}).error(),
                  (LocalApiError{"unsafe_path", "通常のフォルダを指定してください。"}))
            << below_a_file;
    }
    // The same arguments as the first call, which failed only for want of the folder. A null
    // version_id counts as not given, and the ending .ZIP is accepted in capitals.
    exported = call("export_zip", Json{{"relative_path", "out/World.ZIP"}, {"draft_id", draft_id}, {"version_id", nullptr}});
    ASSERT_TRUE(exported.has_value()) << exported.error().message;
    // Only the folder is made canonical, since the reply holds a resolved absolute path even if
    // the temporary folder is reached through a symbolic link. The file name keeps its case.
    EXPECT_EQ((*exported)["structuredContent"]["result"]["path"], (std::filesystem::canonical(dir / "world/out") / "World.ZIP").string());
    // Has an independent program read the archive and test its entries, so the machine running the
    // tests needs unzip.
    EXPECT_EQ(run_command("unzip -tqq " + quoted(dir / "world/out/World.ZIP")), 0);
    EXPECT_EQ(call("export_zip", Json{{"relative_path", "out/World.ZIP"}, {"draft_id", draft_id}}).error(),
              (LocalApiError{"already_exists", "既存のファイルは上書きできません。新しいZIP名を指定してください。"}));

    // The ending decides, not the presence of .zip somewhere in the name.
    for (const char* bad : {"out/world.zip.bak", "out/world"}) {
        EXPECT_EQ(call("export_zip", Json{{"relative_path", bad}, {"draft_id", draft_id}}).error(),
                  (LocalApiError{"invalid_request", "書き出し先は.zipファイルにしてください。"}))
            << bad;
    }
    // Exactly one of draft and version must be given: here neither is, in the next call both are.
    // Both mistakes get the same message.
    EXPECT_EQ(call("export_zip", Json{{"relative_path", "out/n.zip"}, {"draft_id", nullptr}, {"version_id", nullptr}})
                  .error(),
              (LocalApiError{"invalid_request", "書き出す下書きかバージョンを一つ指定してください。"}));
    EXPECT_EQ(call("export_zip", Json{{"relative_path", "out/n.zip"}, {"draft_id", draft_id}, {"version_id", "v"}})
                  .error()
                  .message,
              "書き出す下書きかバージョンを一つ指定してください。");
    // Looks at the folder after one finished and several refused exports; neither kind may leave a
    // temporary file behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "world/out")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
    }
}

}  // namespace
}  // namespace corvalen::local_authoring
