/*
 * Checks the capture child's side of a job: reading and checking the job file, describing the job
 * to the page, and storing what the page sends back. One fixture builds a real project and a valid
 * job, which tests alter one point at a time before passing it to `prepare_capture_job`. A second
 * fixture builds on it and calls `complete_capture` with a hand-made state, then looks at the
 * files left in the job folder. That state remembers a finished capture, so a test that completes
 * more than once must renew both the state's completion and the folder. One test starts the real
 * executable instead and compares its exit status and standard error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture_fixture.h"
#include "corvalen/desktop/capture_mode.h"
#include "corvalen/desktop/capture_runner.h"

namespace corvalen::desktop::capture {
namespace {

using testing::make_png;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kBadInput = "画像確認の入力が不正です。";
constexpr std::string_view kSizeOrDraft = "画像確認のサイズまたは下書きが一致しません。";

// Encodes three bytes to four characters. The single byte 1 becomes n = 0x010000, whose top two
// groups of six bits are 0 and 16, giving "AQ==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end count as zero, so the unused bits of the last character are zero too.
        // The "trailing bits" case below shows that text with other bits there is refused.
        const std::uint32_t n = std::uint32_t(bytes[i]) << 16 |
                                (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                (i + 2 < bytes.size() ? std::uint32_t(bytes[i + 2]) : 0);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        // One byte left over gives two pad characters, two bytes give one.
        out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

class CaptureMode : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/corvalen-capture-mode-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root_ = name;
        auto project = local_authoring::create_project_session(root_ / "world", "撮影テスト");
        ASSERT_TRUE(project) << project.error().message;
        jobs_ = root_ / "job";
        std::filesystem::create_directories(jobs_);
        // The same id is the default in `complete()` of the derived fixture; change both together.
        job_.job_id = "capture-1-2";
        job_.project_path = root_ / "world";
        job_.request.draft_id = "draft_x";
        job_.request.draft_revision = 7;
        job_.request.width = 256;
        job_.request.height = 256;
        // The snapshot repeats the revision, and it must equal the request's 7 or the job is
        // refused.
        job_.request.snapshot = {{"draft_revision", 7}, {"document", {{"objects", Json::object()}}}, {"assets", Json::object()}};
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Writes over an earlier file of the same name, so a test can write one altered job after
    // another.
    std::filesystem::path write_job(const CaptureJob& job, const std::string& name = "job.json") {
        const auto path = jobs_ / name;
        write_file(path, *write_capture_job(job));
        return path;
    }
    // Gives the refusal's text. If the job was prepared after all, it gives a marker that matches
    // no expected message, as there is no error to read then.
    std::string refused(const std::filesystem::path& path) {
        auto r = prepare_capture_job(path.native());
        EXPECT_FALSE(r);
        return r ? std::string("(prepared)") : r.error();
    }

    std::filesystem::path root_, jobs_;
    CaptureJob job_;
};

struct ProcessOutcome {
    int status = -1;
    std::string err;
};

// Runs the real executable with `args` and an environment of its own
// (NAME=value texts), taking its standard error.
ProcessOutcome run_binary(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    int err_pipe[2];
    EXPECT_EQ(::pipe(err_pipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error becomes the pipe's write end; the original descriptor is then closed in the
    // child, so that descriptor 2 is its only copy.
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, err_pipe[1]);
    // Owns the argument texts. The pointers in `argv` lead into these strings, so nothing may be
    // added once they are taken.
    std::vector<std::string> argv_store{CORVALEN_DESKTOP_BINARY};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store = environment;
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn takes the path as given, without a PATH search, and the child gets only the
    // listed environment, nothing of the test's own.
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err_pipe[1]);
    ProcessOutcome outcome;
    char buf[4096];
    // Reads to end of file before waiting: a child with more to say than the pipe holds would
    // otherwise block while the test waits for it. The end comes only because the parent closed
    // its own write end above.
    for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) outcome.err.append(buf, std::size_t(n));
    ::close(err_pipe[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A death by signal is told apart as in a shell: SIGKILL, signal 9, gives 137.
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return outcome;
}

// A job that reads, but no display to build the capture window on: the
// shell's description alone, with the capture mode's failure status (not
// the editor's start-up words and status).
TEST_F(CaptureMode, NoDisplayGivesTheShellsDescriptionAloneAndStatusOne) {
    const auto job = write_job(job_);
    const std::string home = (root_ / "home").native();
    std::filesystem::create_directories(root_ / "home");
    // No display variable is passed on, so the window cannot be built even when the tests run on a
    // desktop. The home and XDG folders lie under the test's root, away from the user's own.
    const auto r = run_binary({"--capture-job", job.native()},
                              {"HOME=" + home, "XDG_RUNTIME_DIR=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                               "XDG_DATA_HOME=" + home + "/data", "XDG_STATE_HOME=" + home + "/state",
                               "LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "画面に接続できません。\n");
}

TEST_F(CaptureMode, PreparesAValidJob) {
    auto prepared = prepare_capture_job(write_job(job_).native());
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->state.job, job_);
    // Compared in canonical form, since the temporary folder's path may itself contain a symbolic
    // link.
    EXPECT_EQ(prepared->state.job_folder, std::filesystem::canonical(jobs_));
    EXPECT_FALSE(prepared->state.completion->completed);
    EXPECT_EQ(prepared->project.root, std::filesystem::canonical(root_ / "world"));
}

TEST_F(CaptureMode, StartUpRefusals) {
    // A relative path and an empty one are refused with the general message, unlike an absolute
    // path to a missing file, whose message names the file.
    EXPECT_EQ(prepare_capture_job("job.json").error(), kBadInput);
    EXPECT_EQ(prepare_capture_job("").error(), kBadInput);
    EXPECT_EQ(refused(jobs_ / "missing.json"), "「missing.json」が見つかりません。");
    // The text breaks off after ten characters, where a value should follow; the reported column
    // 11 is the one after them.
    write_file(jobs_ / "bad.json", "{\"job_id\":");
    EXPECT_EQ(refused(jobs_ / "bad.json"), "EOF while parsing a value at line 1 column 11");
    EXPECT_EQ(refused(jobs_), "「job」はフォルダです。");

    CaptureJob gone = job_;
    gone.project_path = root_ / "nowhere";
    EXPECT_EQ(refused(write_job(gone)), "io_error: ファイルかフォルダが見つかりません。");

    struct Case {
        std::uint32_t width, height;
        Json revision;
        bool ok;
    };
    // Each side may be 256 to 2048, both included: 255 and 2049 fail. The revision must be the
    // integer 7, so 7.0, the text "7" and 8 all fail.
    const Case cases[] = {
        {256, 2048, 7, true},  {2048, 256, 7, true},   {255, 256, 7, false},  {256, 2049, 7, false},
        {256, 256, 7.0, false}, {256, 256, "7", false}, {256, 256, 8, false},  {256, 256, nullptr, false},
    };
    for (const auto& c : cases) {
        CaptureJob j = job_;
        j.request.width = c.width;
        j.request.height = c.height;
        // A null in the table stands for a snapshot without the member, not for one holding null.
        if (c.revision.is_null()) {
            j.request.snapshot.erase("draft_revision");
        } else {
            j.request.snapshot["draft_revision"] = c.revision;
        }
        auto r = prepare_capture_job(write_job(j).native());
        EXPECT_EQ(r.has_value(), c.ok) << c.width << "x" << c.height << " " << to_compact_json(c.revision);
        if (!c.ok && !r) {
            EXPECT_EQ(r.error(), kSizeOrDraft);
        }
    }
    CaptureJob array_snapshot = job_;
    array_snapshot.request.snapshot = Json::array();
    EXPECT_EQ(refused(write_job(array_snapshot)), kSizeOrDraft);
}

TEST_F(CaptureMode, JobFileOfExactlyTheLimitIsRead) {
    std::string text = *write_capture_job(job_);
    // Spaces after the value are still valid JSON, so the two files differ only in size: exactly
    // the limit is read, one byte more is refused.
    text.resize(kMaxJobFileBytes, ' ');
    write_file(jobs_ / "big.json", text);
    EXPECT_TRUE(prepare_capture_job((jobs_ / "big.json").native()));
    text += ' ';
    write_file(jobs_ / "big.json", text);
    EXPECT_EQ(refused(jobs_ / "big.json"), kBadInput);
}

TEST_F(CaptureMode, ResultsGoBesideTheLinksTarget) {
    const auto target = write_job(job_);
    std::filesystem::create_directories(root_ / "elsewhere");
    std::filesystem::create_symlink(target, root_ / "elsewhere" / "link.json");
    auto prepared = prepare_capture_job((root_ / "elsewhere" / "link.json").native());
    ASSERT_TRUE(prepared) << prepared.error();
    // The folder comes from the resolved file, not from the path given: a job reached through
    // `elsewhere/link.json` still has its results stored in `job`.
    EXPECT_EQ(prepared->state.job_folder, std::filesystem::canonical(jobs_));
}

// Fills the state directly instead of preparing a job, so that completion is tested by itself.
// `png_` has the 256 by 256 size the job asks for.
class CaptureCompletionTest : public CaptureMode {
protected:
    void SetUp() override {
        CaptureMode::SetUp();
        state_.job = job_;
        state_.job_folder = jobs_;
    }
    std::expected<void, std::string> complete(const std::optional<std::string>& png, const Json& metadata,
                                              const std::optional<std::string>& error = std::nullopt,
                                              std::string_view window = "capture",
                                              std::string_view id = "capture-1-2") {
        // The callback counts how often a capture was reported as stored; refused calls must leave
        // the count alone.
        return complete_capture(window, state_, id, png, metadata, error, [this] { ++stored_; });
    }
    Json result() const { return Json::parse(read_file(jobs_ / "result.json")); }
    // Sorted because a directory is listed in no fixed order. Comparing the whole list also shows
    // up any temporary file left behind.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(jobs_)) out.push_back(e.path().filename());
        std::ranges::sort(out);
        return out;
    }

    CaptureState state_;
    int stored_ = 0;
    const std::string png_ = base64(make_png(256, 256));
};

TEST_F(CaptureCompletionTest, DescriptionHandsOutWhatThePageNeeds) {
    state_.job.request.camera = Camera{};
    EXPECT_EQ(to_compact_json(capture_job_description(state_)),
              R"({"arrangement":null,"assets":{},"camera":{"fov":50.0,"projection":"perspective","view":"free"},)"
              R"("document":{"objects":{}},"draft_revision":7,"height":256,"job_id":"capture-1-2","scene_id":null,"width":256})");
    // A snapshot that is not an object gives null for both parts instead of an error.
    state_.job.request.snapshot = Json::array();
    const Json d = capture_job_description(state_);
    EXPECT_TRUE(d["document"].is_null());
    EXPECT_TRUE(d["assets"].is_null());
}

TEST_F(CaptureCompletionTest, StoresImageAndMetadataOnce) {
    // The page claims a width of 1, but the stored result says 256: the job's own values win over
    // the page's, while a name the job does not use, such as `renderer`, is kept.
    ASSERT_TRUE(complete(png_, {{"width", 1}, {"renderer", "corvalen-three-scene"}}));
    EXPECT_EQ(stored_, 1);
    EXPECT_EQ(read_file(jobs_ / "result.json"),
              R"({"metadata":{"draft_id":"draft_x","draft_revision":7,"height":256,"mime_type":"image/png",)"
              R"("renderer":"corvalen-three-scene","width":256},"ok":true})");
    const auto png = make_png(256, 256);
    EXPECT_EQ(read_file(jobs_ / "scene.png"), std::string(png.begin(), png.end()));
    EXPECT_EQ(files(), (std::vector<std::string>{"result.json", "scene.png"}));

    EXPECT_EQ(complete(png_, nullptr).error(), "画像確認は完了しています。");
    // Once completed, a late error is refused just like a second image, and the stored result
    // stays as it was.
    EXPECT_EQ(complete(std::nullopt, nullptr, "late").error(), "画像確認は完了しています。");
    EXPECT_EQ(stored_, 1);
}

// Both the window's label and the job id must match. A mismatch is refused before anything is
// written.
TEST_F(CaptureCompletionTest, WrongWindowOrJobChangesNothing) {
    EXPECT_EQ(complete(png_, nullptr, std::nullopt, "main").error(), "画像確認の対象が一致しません。");
    EXPECT_EQ(complete(png_, nullptr, std::nullopt, "capture", "capture-1-3").error(), "画像確認の対象が一致しません。");
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(stored_, 0);
}

TEST_F(CaptureCompletionTest, FailuresAreStoredAsTheFailureForm) {
    const std::string long_error = [] {
        std::string s;
        for (int i = 0; i < 2000; ++i) s += "あ";
        return s;
    }();
    std::string cut;
    // The cut is at 1500 characters, not bytes: each of these takes three bytes in UTF-8, so 4500
    // bytes remain.
    for (int i = 0; i < 1500; ++i) cut += "あ";
    std::string png_no_pad = png_;
    while (!png_no_pad.empty() && png_no_pad.back() == '=') png_no_pad.pop_back();
    struct Case {
        const char* name;
        std::optional<std::string> png;
        Json metadata;
        std::optional<std::string> error;
        std::string message;
    };
    // An error that is present but empty still counts as a failure. The text of exactly the
    // greatest length gets the decoder's message, which shows that it passed the length check. In
    // "AB==" the B has the value 1, so bits that belong to no byte are set. The 512 by 256 image
    // is a valid PNG, refused only because the job asked for another size.
    const Case cases[] = {
        {"page error wins over an image", png_, nullptr, "描画に失敗", "描画に失敗"},
        {"error cut by characters", std::nullopt, nullptr, long_error, cut},
        {"empty error", std::nullopt, nullptr, "", ""},
        {"no image", std::nullopt, nullptr, std::nullopt, "画像がありません。"},
        {"too long", std::string(kMaxPngBase64Chars + 1, 'A'), nullptr, std::nullopt, "画像が大きすぎます。"},
        {"exact length reaches decoding", std::string(kMaxPngBase64Chars, 'A'), nullptr, std::nullopt,
         "画像の内容が不正です。"},
        {"missing pad", png_no_pad, nullptr, std::nullopt, "画像の内容が不正です。"},
        {"line break", png_.substr(0, 8) + "\n" + png_.substr(8), nullptr, std::nullopt, "画像の内容が不正です。"},
        {"trailing bits", "AB==", nullptr, std::nullopt, "画像の内容が不正です。"},
        {"not a png", base64({1, 2, 3, 4, 5, 6, 7, 8, 9}), nullptr, std::nullopt, "画像の形式または大きさが不正です。"},
        {"wrong size", base64(make_png(512, 256)), nullptr, std::nullopt, "要求した大きさと画像が一致しません。"},
        {"metadata not an object", png_, Json::array(), std::nullopt, "画像確認の情報が不正です。"},
    };
    for (const auto& c : cases) {
        // Each case needs an empty folder and a new completion, as a leftover `result.json` or a
        // finished state would refuse the call for a reason of its own.
        std::filesystem::remove_all(jobs_);
        std::filesystem::create_directories(jobs_);
        state_.completion = std::make_shared<CaptureCompletion>();
        // Recording a failure is itself a success for the caller; the failure is found in
        // `result.json`, and no image is stored beside it.
        ASSERT_TRUE(complete(c.png, c.metadata, c.error)) << c.name;
        EXPECT_EQ(to_compact_json(result()), to_compact_json(Json{{"error", c.message}, {"ok", false}})) << c.name;
        EXPECT_EQ(files(), std::vector<std::string>{"result.json"}) << c.name;
    }
}

TEST_F(CaptureCompletionTest, MetadataLimitBothSides) {
    // {"p":"xxx..."} of exactly the limit.
    const std::string filler(kMaxPageMetadataBytes - 8, 'x');
    // The braces, name and quotes around the filler take eight bytes, hence the minus eight above.
    // One more x passes the limit, and the capture is then recorded as failed.
    ASSERT_TRUE(complete(png_, {{"p", filler}}));
    EXPECT_TRUE(result()["ok"].get<bool>());
    std::filesystem::remove_all(jobs_);
    std::filesystem::create_directories(jobs_);
    state_.completion = std::make_shared<CaptureCompletion>();
    ASSERT_TRUE(complete(png_, {{"p", filler + "x"}}));
    EXPECT_EQ(result()["error"], "画像確認の情報が不正です。");
}

TEST_F(CaptureCompletionTest, AnEarlierResultIsRefusedAndARetryThenWorks) {
    write_file(jobs_ / "result.json", "{}");
    EXPECT_EQ(complete(png_, nullptr).error(), "画像確認の結果を保存できません。");
    // No `scene.png` remains from the refused attempt. That and the unset `completed` are what let
    // the same state be used for the retry below.
    EXPECT_EQ(files(), std::vector<std::string>{"result.json"});
    EXPECT_EQ(read_file(jobs_ / "result.json"), "{}");
    EXPECT_FALSE(state_.completion->completed);
    EXPECT_EQ(stored_, 0);

    std::filesystem::remove(jobs_ / "result.json");
    ASSERT_TRUE(complete(png_, nullptr));
    EXPECT_TRUE(result()["ok"].get<bool>());
    EXPECT_EQ(files(), (std::vector<std::string>{"result.json", "scene.png"}));
}

TEST_F(CaptureCompletionTest, AnEarlierImageBecomesTheFailureRecorded) {
    write_file(jobs_ / "scene.png", "old");
    // The old image is not overwritten. Unlike an existing `result.json`, which refuses the call,
    // the clash is recorded as the capture's failure and the call succeeds.
    ASSERT_TRUE(complete(png_, nullptr));
    EXPECT_EQ(to_compact_json(result()), R"({"error":"同じ名前のものがすでにあります。","ok":false})");
    EXPECT_EQ(read_file(jobs_ / "scene.png"), "old");
}

TEST(CaptureCommands, TableHasTheThreeCommands) {
    std::vector<std::string> names;
    for (const auto& c : capture_commands()) names.emplace_back(c.name);
    // Compares the order as well as the names.
    EXPECT_EQ(names, (std::vector<std::string>{"desktop_request", "desktop_capture_request", "desktop_capture_complete"}));
}

}  // namespace
}  // namespace corvalen::desktop::capture
