/*
 * Runs capture jobs against a fake child program and checks what the caller gets back: the image
 * with its metadata, or an error code and message. A test first drops files into an orders folder,
 * which the child finds through an environment variable, and then starts the job. The result file,
 * image, exit status, signal or hang all come from those orders, and what the child saw is read
 * back from the same folder afterwards. The PNG check and the character-wise text cut are also
 * tested on their own.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "capture_fixture.h"
#include "corvalen/desktop/capture_runner.h"

namespace corvalen::desktop::capture {
namespace {

using testing::make_png;
using testing::read_file;
using testing::write_file;

// Expected when the child leaves no result, and equally when the result is only reachable through
// a link.
constexpr std::string_view kNoResult =
    "描画環境を起動できませんでした。OSの画面表示環境とWebView・GPU設定を確認してください。"
    "編集・保存・ZIP出力は引き続き利用できます。";

std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class CaptureRunner : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/corvalen-runner-test-XXXXXX";
        // mkdtemp writes the final name into the array it is given, so the pattern has to be a
        // writable local and not a string literal.
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        orders_ = root_ / "orders";
        // Kept apart from the orders so that whatever is found in here after a run must be a job
        // folder left behind.
        temp_ = root_ / "tmp";
        std::filesystem::create_directories(orders_);
        std::filesystem::create_directories(temp_);
        ::setenv("CORVALEN_FAKE_CAPTURE", orders_.c_str(), 1);
        options_.program = testing::write_fake_child(root_);
        options_.temporary_folder = temp_;
        request_.draft_id = "draft_1";
        request_.draft_revision = 4;
        request_.width = 1024;
        request_.height = 768;
        request_.snapshot = {{"draft_revision", 4}};
    }
    void TearDown() override {
        ::unsetenv("CORVALEN_FAKE_CAPTURE");
        std::filesystem::remove_all(root_);
    }

    // For some orders, such as "hang", the file's presence is the whole instruction and the
    // content stays empty.
    void order(std::string_view name, std::string_view content = "") { write_file(orders_ / name, content); }
    void order_png(std::uint32_t w, std::uint32_t h) { order("scene.png", bytes_text(make_png(w, h))); }
    auto run() { return run_capture_job("/worlds/森", request_, options_); }
    // Joins code and message so that one comparison covers both. An unexpected success is recorded
    // as a failure and also returns a marker, because error() must not be called on it.
    std::string refused() {
        auto r = run();
        EXPECT_FALSE(r);
        return r ? std::string("(succeeded)") : r.error().code + ": " + r.error().message;
    }
    bool job_folders_left() const { return !std::filesystem::is_empty(temp_); }

    std::filesystem::path root_, orders_, temp_;
    CaptureRunOptions options_;
    RenderSceneRequest request_;
};

TEST_F(CaptureRunner, ReturnsTheImageAndMetadataAndRemovesTheFolder) {
    order("result.json", R"({"ok":true,"metadata":{"renderer":"corvalen-three-scene"}})");
    order_png(1024, 768);
    auto r = run();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->png, make_png(1024, 768));
    EXPECT_EQ(to_compact_json(r->metadata), R"({"renderer":"corvalen-three-scene"})");
    EXPECT_FALSE(job_folders_left());

    // The child got the job file of a private folder, in field order.
    const std::string args = read_file(orders_ / "args");
    EXPECT_TRUE(args.starts_with("--capture-job " + temp_.string() + "/corvalen-scene-")) << args;
    // The mode was noted by the child while it ran; the folder itself is gone by now, as checked
    // above.
    EXPECT_TRUE(read_file(orders_ / "folder-mode").starts_with("drwx------")) << read_file(orders_ / "folder-mode");
    auto job = parse_capture_job(read_file(orders_ / "job.json"));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->project_path, "/worlds/森");
    EXPECT_EQ(job->request, request_);
    // Only the prefix with this process's id is fixed; the part after it is left open.
    EXPECT_TRUE(job->job_id.starts_with("capture-" + std::to_string(::getpid()) + "-")) << job->job_id;
}

TEST_F(CaptureRunner, MetadataAbsentIsNull) {
    order("result.json", R"({"ok":true})");
    order_png(1024, 768);
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->metadata.is_null());
}

TEST_F(CaptureRunner, FailureTable) {
    // Longer than the 1500 characters that are kept of an error from the page.
    const std::string long_error(2000, 'x');
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> orders;
        bool png;
        std::string expected;
    };
    // A bad exit outranks an ok result, even with a valid image present. Only a JSON true counts
    // as ok, so the text "true" is a failure and its error "e" is passed on. An error that is not
    // text, or a result that is not an object, gives the general message. The oversized result has
    // 266,241 bytes, one more than the limit.
    const Case cases[] = {
        {"exit 1 after ok", {{"result.json", R"({"ok":true})"}, {"status", "1"}}, true,
         "render_failed: 描画処理が正常に終了しませんでした。"},
        {"killed after ok", {{"result.json", R"({"ok":true})"}, {"signal", ""}}, true,
         "render_failed: 描画処理が正常に終了しませんでした。"},
        {"page error cut", {{"result.json", R"({"ok":false,"error":")" + long_error + "\"}"}}, false,
         "render_failed: " + std::string(1500, 'x')},
        {"error not text", {{"result.json", R"({"ok":false,"error":42})"}}, false,
         "render_failed: 画像を作成できませんでした。"},
        {"ok as text", {{"result.json", R"({"ok":"true","error":"e"})"}}, false, "render_failed: e"},
        {"not an object", {{"result.json", "[1]"}}, false, "render_failed: 画像を作成できませんでした。"},
        {"no result", {}, false, "render_failed: " + std::string(kNoResult)},
        {"result not json", {{"result.json", "{"}}, false,
         "invalid_json: EOF while parsing an object at line 1 column 2"},
        {"result too large", {{"result.json", std::string(266'241, ' ')}}, false,
         "render_failed: 画像確認の応答が大きすぎます。"},
        {"png missing", {{"result.json", R"({"ok":true})"}}, false, "io_error: ファイルかフォルダが見つかりません。"},
    };
    for (const auto& c : cases) {
        // Starts each case with an empty folder; otherwise a status or result from the case before
        // would still steer the child.
        std::filesystem::remove_all(orders_);
        std::filesystem::create_directories(orders_);
        for (const auto& [name, content] : c.orders) order(name, content);
        if (c.png) order_png(1024, 768);
        EXPECT_EQ(refused(), c.expected) << c.name;
        EXPECT_FALSE(job_folders_left()) << c.name;
    }
}

TEST_F(CaptureRunner, ResultOfExactlyTheLimitIsRead) {
    std::string text = R"({"ok":false,"error":"at the limit"})";
    // Pads with spaces, which JSON permits after a value, so the size reaches the limit while the
    // content stays the same.
    text.resize(266'240, ' ');
    order("result.json", text);
    EXPECT_EQ(refused(), "render_failed: at the limit");
}

TEST_F(CaptureRunner, PngIsCheckedAgainstTheRequest) {
    order("result.json", R"({"ok":true})");
    order_png(512, 512);
    EXPECT_EQ(refused(), "render_failed: 要求した大きさと画像が一致しません。");
    // One byte over 16 MiB is refused for its size. With exactly 16 MiB the size check passes, and
    // the same filler then fails because it is not a PNG.
    order("scene.png", std::string(16'777'217, 'x'));
    EXPECT_EQ(refused(), "render_failed: 画像が大きすぎます。");
    order("scene.png", std::string(16'777'216, 'x'));
    EXPECT_EQ(refused(), "render_failed: 画像の形式または大きさが不正です。");
}

TEST_F(CaptureRunner, AResultBehindALinkIsNotFollowed) {
    order("result.json", R"({"ok":false,"error":"through the link"})");
    order("link-result");
    // Had the link been followed, the message would be "through the link".
    EXPECT_EQ(refused(), "render_failed: " + std::string(kNoResult));
}

TEST_F(CaptureRunner, AHangingChildIsKilledAndReaped) {
    order("hang");
    // Only shortens the wait for the test. The message below is fixed text and names 90 seconds
    // regardless.
    options_.wait = std::chrono::milliseconds(400);
    EXPECT_EQ(refused(),
              "render_failed: 画像確認が90秒以内に完了しませんでした。素材の読み込みと描画環境を確認してください。");
    EXPECT_FALSE(job_folders_left());
    const pid_t pid = std::stoi(read_file(orders_ / "pid"));
    // Signal 0 delivers nothing and only asks whether the process exists. A child that was killed
    // but not waited for would still be found as a zombie, so ESRCH proves the reaping too.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(CaptureRunner, StartFailuresAndBadPaths) {
    options_.program = root_ / "no-such-program";
    EXPECT_EQ(refused(), "render_failed: 描画処理を起動できませんでした。制作ツールの配置を確認してください。");
    EXPECT_FALSE(job_folders_left());

    // Puts the working program back so that the next refusals come from the paths and not from the
    // start.
    options_.program = testing::write_fake_child(root_);
    auto bad = run_capture_job(std::string("/w/\xff"), request_, options_);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "invalid_json");
    EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");

    options_.temporary_folder = root_ / "missing";
    EXPECT_EQ(refused(), "io_error: ファイルかフォルダが見つかりません。");
}

TEST(CapturePng, Checks) {
    struct Case {
        std::vector<std::uint8_t> png;
        std::uint32_t width, height;
        std::string expected;  // empty: accepted
    };
    const std::string bad_size = "画像の形式または大きさが不正です。";
    std::vector<std::uint8_t> garbage = make_png(256, 256);
    // Keeps the first 40 bytes and replaces the rest. The signature (8 bytes) and the header chunk
    // (25 bytes) survive with a valid size, so the failure has to come from the image data.
    garbage.resize(40);
    garbage.resize(200, 0x11);
    const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'};
    // Sides of 256 and 2048 are accepted, while a request for 255 or 2049 is refused even when the
    // image is fine. The seven-byte entry is a PNG signature lacking its last byte. An image 2049
    // wide fails verification instead of being reported as a size mismatch.
    const Case cases[] = {
        {make_png(2048, 2048), 2048, 2048, ""},
        {make_png(256, 256), 256, 256, ""},
        {make_png(256, 256), 255, 256, bad_size},
        {make_png(256, 256), 256, 2049, bad_size},
        {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, 256, 256, bad_size},
        {jpeg, 256, 256, bad_size},
        {garbage, 256, 256, "PNG画像を検証できませんでした。"},
        {make_png(512, 512), 512, 256, "要求した大きさと画像が一致しません。"},
        {make_png(2049, 256), 2048, 256, "PNG画像を検証できませんでした。"},
    };
    for (const auto& c : cases) {
        auto r = check_capture_png(c.png, c.width, c.height);
        if (c.expected.empty()) {
            EXPECT_TRUE(r) << c.width << "x" << c.height;
        } else {
            ASSERT_FALSE(r) << c.width << "x" << c.height;
            EXPECT_EQ(r.error().code, "render_failed");
            EXPECT_EQ(r.error().message, c.expected) << c.width << "x" << c.height;
        }
    }
}

TEST(CaptureText, FirstCharactersCountsCharactersNotBytes) {
    // Each of these characters takes three bytes in UTF-8, so a count of 2 must keep six of the
    // nine bytes. A count beyond the end returns the whole text.
    EXPECT_EQ(first_characters("あいう", 2), "あい");
    EXPECT_EQ(first_characters("ab", 5), "ab");
    EXPECT_EQ(first_characters("", 0), "");
}

}  // namespace
}  // namespace corvalen::desktop::capture
