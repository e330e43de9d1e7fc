// The trial play of a draft through the local API: opening, the author's
// commands, presence, physics and the console, and that none of it touches
// the project folder.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <map>

#include "corvalen/domain/browser_host.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/world_template.h"
#include "corvalen/validation/action_rules.h"
#include "preview_fixture.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::bytes_of;
using testing::make_wav;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

const LocalApiError kClosed = api_error("preview_closed", "先にローカル試遊を開始してください。");
const LocalApiError kStale = api_error("conflict", "下書きが更新されています。読み直してください。");

// Every file under the folder with its bytes.
std::map<std::string, std::string> folder_bytes(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[entry.path().lexically_relative(root).string()] = read_text(entry.path());
    }
    return files;
}

// The real file system seen through a clock an hour behind, so that every
// file looks settled as soon as it is written; counts the reads of the
// project file.
class SettledFileSystem final : public testing::FaultyFileSystem {
public:
    int project_reads = 0;

    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override {
        if (name == "project.json" && (flags & O_ACCMODE) == O_RDONLY) ++project_reads;
        return FaultyFileSystem::open_at(dir_fd, name, flags, mode);
    }
    std::expected<FileStat, std::error_code> stat_at(int dir_fd, const std::string& name,
                                                     FollowLinks follow) override {
        auto st = FaultyFileSystem::stat_at(dir_fd, name, follow);
        if (st) {
            st->mtime_sec -= 3600;
            st->ctime_sec -= 3600;
        }
        return st;
    }
};

class PreviewRoutes : public testing::DraftRoutesTest {
protected:
    void SetUp() override {
        create("試遊の世界");
        // A ball that falls: a dynamic body of the start scene.
        add_template_box(document(), "object.ball", "ボール", "mesh", {0.0, 2.0, 0.0}, {0.5, 0.5, 0.5}, "#ffffff");
        document()["objects"]["object.ball"]["components"]["physics"]["body_type"] = "dynamic";
        commit_document();
    }

    std::string author_id(const Json& view) {
        for (const auto& [id, participant] : view["participants"].items()) {
            if (participant.value("identity_id", "") == "local-author") return id;
        }
        return {};
    }
};

TEST_F(PreviewRoutes, WithoutATrialPlayOnlyOpeningAndClosingAnswer) {
    for (const char* tail : {"/preview/commands", "/preview/presence", "/preview/tick", "/preview/physics-ready",
                             "/preview/physics-update"}) {
        EXPECT_EQ(call("POST", tail).error(), kClosed) << tail;
    }
    EXPECT_EQ(call("GET", "/preview/state").error(), kClosed);
    EXPECT_EQ(ok("DELETE", "/preview"), Json::object({{"ok", true}}));
    EXPECT_EQ(call("POST", "/preview", Json::object({{"draft_revision", 99}})).error(), kStale);
    EXPECT_EQ(call("POST", "/preview", Json::object()).error(), kStale);
    EXPECT_EQ(handle_api_request(session, "POST", "/api/worlds/" + world + "/drafts/nothing/preview",
                                 Json::object({{"draft_revision", 0}}))
                  .error(),
              not_found_error());
    EXPECT_EQ(handle_api_request(session, "GET", "/api/worlds/other/drafts/" + draft + "/preview/state", Json())
                  .error(),
              not_found_error());
}

TEST_F(PreviewRoutes, ATrialPlayFromOpeningToClosing) {
    ok("GET", "");  // the lock file exists from here on
    const auto before = folder_bytes(session.root);

    const Json opened = ok("POST", "/preview", Json::object({{"draft_revision", revision}}));
    ASSERT_TRUE(opened.is_object());
    EXPECT_TRUE(opened.contains("preview_assets"));
    EXPECT_EQ(opened["physics"]["object_ids"], Json::array({"object.ball"}));
    EXPECT_TRUE(opened["physics"]["generation"].is_null());
    const std::string author = author_id(opened);
    ASSERT_FALSE(author.empty());
    const Json epoch = opened["state_epoch"];
    // Opening again at the same revision reuses the trial play.
    const Json reopened = ok("POST", "/preview", Json::object({{"draft_revision", revision}}));
    EXPECT_EQ(reopened["id"], opened["id"]);

    const Json ready = ok("POST", "/preview/commands",
                          Json::object({{"expected_epoch", epoch},
                                        {"operation_id", "ready.1"},
                                        {"payload", Json::object()},
                                        {"type", "participant.ready"}}));
    const Json generation = ready["ack"]["result"]["presence_generation"];
    ASSERT_TRUE(generation.is_string());
    EXPECT_TRUE(ready["state"].contains("physics"));
    // Sent twice, the command is replayed; other content under its id is
    // refused by the admission.
    const Json resent = ok("POST", "/preview/commands",
                           Json::object({{"expected_epoch", epoch},
                                         {"operation_id", "ready.1"},
                                         {"payload", Json::object()},
                                         {"type", "participant.ready"}}));
    EXPECT_EQ(resent["ack"], ready["ack"]);
    EXPECT_EQ(call("POST", "/preview/commands",
                   Json::object({{"expected_epoch", epoch},
                                 {"operation_id", "ready.1"},
                                 {"payload", {{"loaded_asset_ids", Json::array()}}},
                                 {"type", "participant.ready"}}))
                  .error(),
              api_error("operation_mismatch", "同じ操作IDで内容を変更できません"));

    const Json sample = Json::object({{"body", {{"position", {3, 0, 4}}, {"rotation", {0, 0, 0, 1}}}},
                                      {"head", {{"position", {3, 1.6, 4}}, {"rotation", {0, 0, 0, 1}}}},
                                      {"presence_generation", generation},
                                      {"state_epoch", epoch}});
    EXPECT_EQ(ok("POST", "/preview/presence", sample)["ok"], true);
    Json state = ok("GET", "/preview/state");
    EXPECT_EQ(state["participants"][author]["body_position"], Json({3, 0, 4}));

    const Json report = ok("POST", "/preview/physics-ready",
                           Json::object({{"ready", true},
                                         {"revision", state["physics"]["revision"]},
                                         {"scene_id", state["physics"]["scene_id"]},
                                         {"state_epoch", epoch}}));
    EXPECT_EQ(report["changed"], true);
    EXPECT_EQ(report["state"]["physics"]["authority_participant_id"], author);
    const Json physics = report["state"]["physics"];

    Json moved = Json::object({{"angular_velocity", {0, 0, 0}},
                               {"sleeping", false},
                               {"transform", {{"position", {0, 1.5, 0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}}},
                               {"velocity", {0, -1, 0}}});
    const Json applied = ok("POST", "/preview/physics-update",
                            Json::object({{"generation", physics["generation"]},
                                          {"objects", {{"object.ball", moved}}},
                                          {"revision", physics["revision"]},
                                          {"scene_id", physics["scene_id"]},
                                          {"sequence", 1},
                                          {"state_epoch", epoch}}));
    EXPECT_EQ(applied["changed"], true);
    EXPECT_EQ(applied["state"]["objects"]["object.ball"]["transform"]["position"], Json({0, 1.5, 0}));
    EXPECT_TRUE(ok("POST", "/preview/tick").contains("changed"));
    // No route held a reference to the play's state while another wrote
    // it: not one of them copied the whole state.
    EXPECT_EQ(session.preview_host->state_copies, 0u);

    const Json console = ok("POST", "/automation/preview",
                            Json::object({{"draft_revision", revision},
                                          {"event", {{"type", "timer.elapsed"}, {"timer_id", "t"}}}}));
    EXPECT_EQ(console, Json::parse(R"({"changes":[],"logs":[],"ok":true,"pending_dice_count":0})"));

    EXPECT_EQ(ok("DELETE", "/preview"), Json::object({{"ok", true}}));
    EXPECT_EQ(call("GET", "/preview/state").error(), kClosed);
    EXPECT_EQ(call("POST", "/preview/tick").error(), kClosed);
    // Nothing of the trial play reached the project folder.
    EXPECT_EQ(folder_bytes(session.root), before);
}

// The window receives an answer as text, the view's gimmick log written
// straight from the play's state: byte for byte the text of the value the
// same route answers, for every kind of answer.
TEST_F(PreviewRoutes, TheWindowsTextOfAnAnswerIsTheTextOfItsValue) {
    const std::string base = "/api/worlds/" + world + "/drafts/" + draft;
    const auto text = [&](std::string_view method, const std::string& tail, Json body = Json::object()) {
        auto answer = handle_api_request_text(session, method, base + tail, std::move(body));
        EXPECT_TRUE(answer.has_value()) << tail << ": " << (answer ? "" : format_local_error(answer.error()));
        return answer ? *answer : std::string();
    };
    const std::string opened = text("POST", "/preview", Json::object({{"draft_revision", revision}}));
    EXPECT_EQ(opened, to_compact_json(ok("GET", "/preview/state")));

    Json& state = domain::writable_host_state(*session.preview_host);
    state["automation_logs"] = Json::array();
    for (int i = 0; i < 150; ++i) {
        state["automation_logs"].push_back(Json::object({{"at", i},
                                                         {"audience", {{"scope", "gm"}}},
                                                         {"event", "automation.diagnostic"},
                                                         {"message", "ギミックの実行診断"},
                                                         {"metrics", {{"elapsed_ms", 0.125}}}}));
    }
    EXPECT_EQ(text("GET", "/preview/state"), to_compact_json(ok("GET", "/preview/state")));

    auto read = parse_json_value(text("POST", "/preview/commands",
                                      Json::object({{"expected_epoch", parse_json_value(opened)->at("state_epoch")},
                                                    {"operation_id", "ready.1"},
                                                    {"payload", Json::object()},
                                                    {"type", "participant.ready"}})));
    ASSERT_TRUE(read.has_value());
    const Json& logs = (*read)["state"]["automation_logs"];
    ASSERT_EQ(logs.size(), 100u);
    EXPECT_EQ(logs[0]["at"], 149);
    EXPECT_EQ(logs[99]["message"], "ギミックの実行診断");
    EXPECT_TRUE((*read)["ack"].is_object());
    EXPECT_EQ(to_compact_json((*read)["state"]), to_compact_json(ok("GET", "/preview/state")));

    // Answers without a view, and refusals, are the same as the value's.
    EXPECT_EQ(text("DELETE", "/preview"), R"({"ok":true})");
    EXPECT_EQ(handle_api_request_text(session, "GET", base + "/preview/state", Json()).error(), kClosed);
    EXPECT_EQ(text("GET", ""), to_compact_json(ok("GET", "")));
}

TEST_F(PreviewRoutes, TheConsoleOpensTheTrialPlayAndADeletedDraftClosesIt) {
    const Json console = ok("POST", "/automation/preview",
                            Json::object({{"draft_revision", revision}, {"event", {{"type", "manual.triggered"}}}}));
    EXPECT_EQ(console["ok"], false);
    EXPECT_TRUE(ok("GET", "/preview/state").contains("physics"));
    // Deleted on disk: the next request finds no draft and no trial play.
    session.state.drafts.erase(draft);
    session.state.active_draft_id.clear();
    ASSERT_TRUE(commit_project_state(session.root, session.state));
    EXPECT_EQ(call("GET", "/preview/state").error(), kClosed);
    EXPECT_EQ(session.preview_host, nullptr);
}

// An agent may send any JSON as the console's event; one that is not an
// object is a refused event, and the trial play goes on answering.
TEST_F(PreviewRoutes, TheConsoleRefusesAnEventThatIsNotAnObject) {
    for (const Json& event : {Json::array(), Json("interaction.use"), Json(5), Json(true)}) {
        const Json console = ok("POST", "/automation/preview",
                                Json::object({{"draft_revision", revision}, {"event", event}}));
        EXPECT_EQ(console, Json::parse(R"({"changes":[],"error":{"code":"invalid_command",)"
                                       R"("message":"イベントはオブジェクトで指定してください"},"logs":[],"ok":false})"))
            << event.dump();
    }
    EXPECT_TRUE(ok("GET", "/preview/state").contains("physics"));
}

// The trial play reads the project's avatar sets and assets as the session
// An asset the draft uses is listed in the author's view with the link the
// web client opens it by, and that link's asset reads through the project.
TEST_F(PreviewRoutes, TheAuthorsViewLinksTheAssetsTheDraftUses) {
    const std::string wav = make_wav(400);
    auto uploaded_intent = handle_api_request(session, "POST", "/api/assets/upload-intents",
                                              Json::object({{"name", "beep"}, {"kind", "audio"},
                                                            {"mime_type", "audio/wav"}, {"size", wav.size()}}));
    ASSERT_TRUE(uploaded_intent.has_value()) << format_local_error(uploaded_intent.error());
    const std::string asset = (*uploaded_intent)["id"].get<std::string>();
    ASSERT_TRUE(handle_api_request(session, "PUT", "/api/assets/" + asset + "/upload", nullptr, bytes_of(wav)));
    ASSERT_TRUE(handle_api_request(session, "POST", "/api/assets/" + asset + "/complete", Json::object()));

    document()["objects"]["object.ball"]["components"]["audio"] =
        Json::object({{"asset_id", asset}, {"loop", false}, {"volume", 1.0}});
    commit_document();

    const Json opened = ok("POST", "/preview", Json::object({{"draft_revision", revision}}));
    ASSERT_TRUE(opened["assets"].contains(asset)) << opened["assets"].dump();
    const std::string url = opened["assets"][asset]["url"].get<std::string>();
    const std::string prefix = "/api/assets/" + asset + "/content?session_id=";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    EXPECT_EQ(url.substr(prefix.size()), opened["id"].get<std::string>());
    auto content = read_asset_content(session, asset);
    ASSERT_TRUE(content.has_value()) << format_local_error(content.error());
    EXPECT_EQ(std::string(content->bytes.begin(), content->bytes.end()), wav);
}

// The trial play starts in the first scene as entered: the sound its
// preset gives each channel is playing from the start, and the scene is
// set up once (a command later does not start it again).
TEST_F(PreviewRoutes, TheFirstScenesSoundPlaysFromTheStart) {
    const std::string wav = make_wav(400);
    auto intent = handle_api_request(session, "POST", "/api/assets/upload-intents",
                                     Json::object({{"name", "rain"}, {"kind", "audio"},
                                                   {"mime_type", "audio/wav"}, {"size", wav.size()}}));
    ASSERT_TRUE(intent.has_value()) << format_local_error(intent.error());
    const std::string asset = (*intent)["id"].get<std::string>();
    ASSERT_TRUE(handle_api_request(session, "PUT", "/api/assets/" + asset + "/upload", nullptr, bytes_of(wav)));
    ASSERT_TRUE(handle_api_request(session, "POST", "/api/assets/" + asset + "/complete", Json::object()));
    const std::string first = document()["scene_presets"].begin().key();
    document()["scene_presets"][first]["audio"] =
        Json::object({{"bgm1", {{"asset_id", asset}, {"loop", true}, {"volume", 0.4}}}});
    commit_document();

    const Json opened = ok("POST", "/preview", Json::object({{"draft_revision", revision}}));
    const Json audio = ok("GET", "/preview/state")["audio"];
    ASSERT_TRUE(audio.contains("bgm1")) << audio.dump();
    EXPECT_EQ(audio["bgm1"]["asset_id"], asset);
    EXPECT_EQ(audio["bgm1"]["loop"], true);
    EXPECT_EQ(audio["bgm1"]["volume"], 0.4);
    EXPECT_TRUE(audio["bgm1"]["started_at"].is_number_integer());
    const Json event = audio["bgm1"]["event_id"];

    // Entering the scene it is in starts nothing anew.
    const Json epoch = opened["state_epoch"];
    Json command = Json::object();
    command["expected_epoch"] = epoch;
    command["operation_id"] = "enter.1";
    command["payload"] = Json::object({{"scene_id", first}});
    command["type"] = "scene.activate";
    const Json again = ok("POST", "/preview/commands", command);
    EXPECT_EQ(again["ack"]["result"]["changed"], false) << again.dump();
    EXPECT_EQ(ok("GET", "/preview/state")["audio"]["bgm1"]["event_id"], event);
}

// rules expect them, and takes them in anew when the project changes.
TEST_F(PreviewRoutes, AvatarAndAssetSourcesFollowTheProject) {
    session.state.avatar_sets["set_1"] = Json::object({{"asset_id", "asset_a"}, {"preset", "standard"}});
    session.state.assets["asset_m"] = Json::object(
        {{"content_hash", "abc"}, {"id", "asset_m"}, {"kind", "avatar_motion"},
         {"metadata", Json::object({{"duration_ms", 1200}})}, {"status", "ready"}});
    session.state.assets["asset_x"] = Json::object({{"id", "asset_x"}, {"kind", "image"}, {"status", "uploading"}});
    ASSERT_TRUE(commit_project_state(session.root, session.state));
    ok("POST", "/preview", Json::object({{"draft_revision", revision}}));
    ASSERT_NE(session.preview_host, nullptr);
    const Json& state = *session.preview_host->state;
    EXPECT_EQ(state["_avatar_set_sources"].dump(),
              R"({"set_1":{"available":true,"avatar":{"asset_id":"asset_a","preset":"standard"},)"
              R"("owner_identity_id":"local-author"}})");
    EXPECT_EQ(state["_asset_use_sources"].dump(),
              R"({"asset_m":{"builtin":false,"kind":"avatar_motion","owner_identity_id":"local-author"}})");
    EXPECT_EQ(state["avatar_motion_sources"].dump(),
              R"({"asset_m":{"asset_content_hash":"abc","builtin":false,"duration_ms":1200,)"
              R"("owner_identity_id":"local-author"}})");
    EXPECT_EQ(state["preview_only"], true);
    EXPECT_EQ(state["source_draft_id"], draft);

    const std::string id = state["id"].get<std::string>();
    session.state.avatar_sets.erase("set_1");
    ASSERT_TRUE(commit_project_state(session.root, session.state));
    ok("GET", "/preview/state");
    EXPECT_EQ((*session.preview_host->state)["_avatar_set_sources"], Json::object());
    EXPECT_EQ((*session.preview_host->state)["id"], id);
}

// An unchanged project is read only once its files have settled, for the
// trial play's routes as for every other; any change of them is still
// seen, and so is a hand edit taken in by the read after it.
TEST_F(PreviewRoutes, AnUnchangedProjectIsNotReadAgain) {
    SettledFileSystem fs;
    session.fs = &fs;
    ok("POST", "/preview", Json::object({{"draft_revision", revision}}));
    const int after_opening = fs.project_reads;
    EXPECT_EQ(after_opening, 1);
    for (int i = 0; i < 3; ++i) ok("GET", "/preview/state");
    EXPECT_TRUE(ok("POST", "/preview/tick").contains("changed"));
    EXPECT_EQ(fs.project_reads, after_opening);
    ok("GET", "");
    ok("GET", "");
    ok("GET", "/preview/state");
    EXPECT_EQ(fs.project_reads, after_opening);

    // A hand edit of the draft in world.json: read, and taken in. The state
    // then differs from the files, which are read again until a commit.
    Json package = Json::parse(read_text(session.root / "world.json"));
    package["document"]["objects"]["object.ball"]["transform"]["position"] = Json::array({1.0, 2.0, 0.0});
    write_text(session.root / "world.json", package.dump());
    EXPECT_EQ(call("POST", "/preview", Json::object({{"draft_revision", revision}})).error(), kStale);
    EXPECT_EQ(fs.project_reads, after_opening + 1);
    const Json edited = session.state.drafts[draft]["draft_revision"];
    EXPECT_NE(edited, revision);
    const Json reopened = ok("POST", "/preview", Json::object({{"draft_revision", edited}}));
    EXPECT_EQ(reopened["objects"]["object.ball"]["transform"]["position"], Json({1.0, 2.0, 0.0}));
    EXPECT_EQ(fs.project_reads, after_opening + 2);

    // A commit of another session of the project is seen too.
    auto other = open_project_session(session.root);
    ASSERT_TRUE(other.has_value()) << format_local_error(other.error());
    other->state.drafts.erase(draft);
    other->state.active_draft_id.clear();
    ASSERT_TRUE(commit_project_state(other->root, other->state));
    EXPECT_EQ(call("GET", "/preview/state").error(), kClosed);
}

// The author is the play's game master: the view lists the manual
// gimmicks, and "automation.run" through the commands runs one in the play
// for good, where the console only tries it on a copy.
TEST_F(PreviewRoutes, AManualGimmickRunsInThePlayThroughTheCommandsAndOnlyOnACopyInTheConsole) {
    const std::string scene = document()["initial_scene_id"].get<std::string>();
    const auto manual = [&](std::string_view title, std::string_view key, bool confirm) {
        Json gimmick = Json::object({{"id", title}, {"title", title}, {"scene_id", scene},
                                     {"trigger", {{"type", "manual.triggered"}}},
                                     {"capabilities", {{"actions", {"state.set"}}}},
                                     {"actions", Json::array({{{"type", "state.set"}, {"scope", "session"},
                                                              {"key", key}, {"value", 0}}})}});
        if (confirm) gimmick["confirm_before_run"] = true;
        return gimmick;
    };
    document()["automations"] = Json::object({{"prepare", manual("prepare", "catch", false)},
                                              {"fireworks", manual("fireworks", "rockets", true)}});
    commit_document();
    const Json opened = ok("POST", "/preview", Json::object({{"draft_revision", revision}}));
    EXPECT_EQ(opened["manual_controls"]["fireworks"],
              Json::parse(R"({"confirm_before_run":true,"enabled":true,"id":"fireworks","order":0.0,"revision":0,)"
                          R"("scene_id":")" + scene + R"(","title":"fireworks"})"));
    const auto variables = [&] { return session.preview_host->state->value("variables", Json::object()); };
    const Json before = variables();

    const Json tried = ok("POST", "/automation/preview",
                          Json::object({{"draft_revision", revision},
                                        {"event", {{"type", "manual.triggered"}, {"payload", {{"automation_id", "prepare"}}}}}}));
    EXPECT_EQ(tried["ok"], true);
    EXPECT_EQ(variables(), before);

    const auto run = [&](std::string_view operation, Json payload) {
        return call("POST", "/preview/commands",
                    Json::object({{"expected_epoch", opened["state_epoch"]}, {"operation_id", operation},
                                  {"payload", std::move(payload)}, {"type", "automation.run"}}));
    };
    const auto ran = run("run.1", {{"automation_id", "prepare"}});
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    EXPECT_EQ((*ran)["ack"]["result"], Json::parse(R"({"action_count":1,"automation_id":"prepare","status":"executed"})"));
    EXPECT_EQ(variables()["session"]["catch"], 0);
    // One that asks first is refused unconfirmed, with the session's text.
    EXPECT_EQ(run("run.2", {{"automation_id", "fireworks"}}).error(),
              api_error("confirmation_required", "実行内容を確認してください"));
    ASSERT_TRUE(run("run.3", {{"automation_id", "fireworks"}, {"confirmed", true}}).has_value());
    EXPECT_EQ(variables()["session"]["rockets"], 0);
}

// A world of three rooms, each with a box and two gimmicks of its own
// whose script reads the room's box and whose action hides it: one run by
// hand, one when the box is used.
class PreviewRooms : public testing::DraftRoutesTest {
protected:
    void SetUp() override {
        create("三部屋の世界");
        Json& doc = document();
        int order = 0;
        for (const std::string room : {"start", "hall", "cellar"}) {
            const std::string scene = "scene." + room;
            const std::string box = "box." + room;
            if (room != "start") {
                doc["scene_presets"][scene] = doc["scene_presets"]["scene.start"];
                doc["scene_presets"][scene]["id"] = scene;
                doc["scene_presets"][scene]["spawn_object_id"] = "spawn." + room;
                doc["objects"]["spawn." + room] = doc["objects"]["object.spawn"];
                doc["objects"]["spawn." + room]["id"] = "spawn." + room;
                doc["objects"]["spawn." + room]["scene_id"] = scene;
            }
            doc["scene_presets"][scene]["order"] = order++;
            add_template_box(doc, box, "箱・" + room, "mesh", {0.0, 0.5, 0.0}, {1, 1, 1}, "#ffffff");
            doc["objects"][box]["scene_id"] = scene;
            doc["lua_scripts"]["read." + room] = Json::object(
                {{"id", "read." + room},
                 {"source", "emit.log(world.get_object('" + box + "').name)"},
                 {"allowed_actions", Json::array()}});
            const Json gimmick = Json::object(
                {{"title", "部屋の仕掛け"},
                 {"scene_id", scene},
                 {"script_id", "read." + room},
                 {"capabilities", {{"actions", {"object.set_visible"}}, {"objects", {box}}}},
                 {"actions", Json::array({{{"type", "object.set_visible"}, {"target_object_id", box}, {"visible", false}}})}});
            Json manual = gimmick;
            manual["id"] = "manual." + room;
            manual["trigger"] = Json::object({{"type", "manual.triggered"}});
            doc["automations"]["manual." + room] = std::move(manual);
            Json used = gimmick;
            used["id"] = "used." + room;
            used["trigger"] = Json::object({{"type", "interaction.used"}, {"object_id", box}});
            doc["automations"]["used." + room] = std::move(used);
        }
        commit_document();
    }
};

// The console tries a gimmick in its own scene, whichever scene the play
// stands in: its script reads that scene's objects, and the changes are
// those the author sees standing there.
TEST_F(PreviewRooms, TheConsoleTriesAGimmickInItsOwnScene) {
    struct Case {
        std::string room;
        Json event;
    };
    const std::vector<Case> cases = {
        {"start", {{"type", "manual.triggered"}, {"payload", {{"automation_id", "manual.start"}}}}},
        {"hall", {{"type", "manual.triggered"}, {"payload", {{"automation_id", "manual.hall"}}}}},
        {"cellar", {{"type", "manual.triggered"}, {"payload", {{"automation_id", "manual.cellar"}}}}},
        {"start", {{"type", "interaction.used"}, {"object_id", "box.start"}}},
        {"hall", {{"type", "interaction.used"}, {"object_id", "box.hall"}}},
        {"cellar", {{"type", "interaction.used"}, {"object_id", "box.cellar"}}},
    };
    const Json opened = ok("POST", "/preview", Json::object({{"draft_revision", revision}}));
    ASSERT_EQ(opened["active_scene_id"], "scene.start");
    for (const Case& c : cases) {
        const Json tried =
            ok("POST", "/automation/preview", Json::object({{"draft_revision", revision}, {"event", c.event}}));
        ASSERT_EQ(tried["ok"], true) << c.event.dump() << ": " << tried.dump();
        Json messages = Json::array();
        for (const Json& entry : tried["logs"]) {
            if (entry.contains("script_id")) messages.push_back(entry["message"]);
        }
        EXPECT_EQ(messages, Json::array({"箱・" + c.room})) << c.event.dump();
        ASSERT_EQ(tried["changes"].size(), 1u) << c.event.dump() << ": " << tried["changes"].dump();
        const Json& hidden = tried["changes"][0];
        EXPECT_EQ(hidden["collection"], "objects");
        EXPECT_EQ(hidden["id"], "box." + c.room);
        EXPECT_EQ(hidden["before"]["components"]["visibility"]["render_enabled"], true);
        EXPECT_EQ(hidden["after"]["components"]["visibility"]["render_enabled"], false);
    }
    // The play itself stands where it stood, in the first scene.
    EXPECT_EQ(to_compact_json(ok("GET", "/preview/state")), to_compact_json(opened));
}

}  // namespace
}  // namespace corvalen::local_authoring
