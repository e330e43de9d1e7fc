/*
 * Drives the local authoring API in process, mostly by handing a method, path and JSON body to
 * handle_api_request, and compares the answer with both the session's state in memory and the
 * project files on disk. The fixtures start from a new project with one world and one draft at
 * revision 0, and the tests build on that shared session, so the order of requests inside a test
 * matters. Success is often checked by opening the project a second time, and refusal by comparing
 * the project file's text before and after. A fault-injecting file system makes commits fail at
 * chosen steps to show that state and files are put back. Later tests use the editor window's form
 * of the same routes, which pairs the answer with the step a command recorded.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_history.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/world_template.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::bytes_of;
using testing::json_text;
using testing::make_wav;
using testing::read_text;

// The refusals that several tests expect. They are compared as whole error values, so a change of
// wording in the API fails these tests as a change of code does.
const LocalApiError kBadPath = invalid_request_error("APIのパスが不正です。");
const LocalApiError kBusy = api_error("conflict", "別のウィンドウがこのプロジェクトを保存しています。再試行してください。");
const LocalApiError kStale = api_error("conflict", "下書きが更新されています。読み直してください。");
const LocalApiError kReused = api_error("operation_mismatch", "同じ操作IDを別の操作に使用できません。");

// Reads a string member, giving empty text when it is missing or holds another type. A comparison
// with the expected text then fails as a normal test failure instead of throwing out of the test.
std::string member_text(const Json& value, const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}


// The session, world and draft used throughout come from the base fixture. The helpers here come
// in two kinds: call() hands back refusals for a test to inspect, ok() turns them into test
// failures.
class LocalApiTest : public testing::NewProjectTest {
protected:
    // The name given here becomes the world's name, which WorldViewListsDraftsAndVersions reads
    // back.
    LocalApiTest() : NewProjectTest("テスト世界") {}

    // Sends one request on the fixture's session. The body defaults to an empty object, not null,
    // and raw bytes travel beside the body, so an upload passes null as its JSON and its file in
    // raw.
    std::expected<Json, LocalApiError> call(std::string_view method, const std::string& path, Json body = Json::object(),
                                            std::optional<std::span<const std::uint8_t>> raw = std::nullopt) {
        return handle_api_request(session, method, path, std::move(body), raw);
    }

    // For requests that must succeed. A refusal is reported with its text and gives a null value.
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one; the test therefore runs on after a failure here.
    Json ok(std::string_view method, const std::string& path, Json body = Json::object(),
            std::optional<std::span<const std::uint8_t>> raw = std::nullopt) {
        auto answer = call(method, path, std::move(body), raw);
        EXPECT_TRUE(answer.has_value()) << method << " " << path << ": "
                                        << (answer ? "" : format_local_error(answer.error()));
        return answer ? *answer : Json(nullptr);
    }

    std::string world_path() const { return "/api/worlds/" + world; }
    // Reads the file anew at each call, so two results taken around a request show whether the
    // stored text changed.
    std::string project_file() const { return read_text(session.root / ".corvalen/project.json"); }

    // A ready audio asset made through the three upload routes.
    std::string upload_wav() {
        const std::string wav = make_wav(800);
        // The declared size has to match the bytes sent next: the upload route refuses a file of
        // another length, as AssetUploadRunsFromIntentToReady shows.
        const Json intent = ok("POST", "/api/assets/upload-intents",
                               {{"name", "beep"}, {"kind", "audio"}, {"mime_type", "audio/wav"}, {"size", wav.size()}});
        const std::string id = member_text(intent, "id");
        // The order is fixed: completion is refused until the bytes have arrived, and a second
        // upload is refused once the asset is ready.
        ok("PUT", "/api/assets/" + id + "/upload", nullptr, bytes_of(wav));
        ok("POST", "/api/assets/" + id + "/complete");
        return id;
    }

    // Sends a request whose commit fails at its file system's steps 0, 1
    // and 3 in turn: each is an I/O error that leaves the state and the
    // files as they were. The real file system is back afterwards, however
    // the checks end.
    template <class Send>
    void expect_each_failed_commit_changes_nothing(Send send) {
        // Declared before the guard below, so it is destroyed after it. The session points at the
        // real file system again before this object goes away, including when an ASSERT leaves the
        // function early.
        testing::FaultyFileSystem faulty;
        struct RealFileSystemAfter {
            ProjectSession& session;
            ~RealFileSystemAfter() { session.fs = &posix_file_system(); }
        } restore{session};
        session.fs = &faulty;
        // The three texts are taken before the first failure and compared after each one, so a
        // leftover from an earlier round also shows up in the later rounds.
        const std::string before = project_file();
        const std::string world_json = read_text(session.root / "world.json");
        const std::string state_before = write_project_state(session.state);
        // The three rounds send the same request. A round that left an operation record or a new
        // draft behind would change the state text compared below.
        for (int step : {0, 1, 3}) {
            faulty.fail_at = step;
            // The count starts again with each request, so fail_at names a step of that request
            // and not of the whole run.
            faulty.steps = 0;
            auto answer = send();
            // An ASSERT leaves only this helper, not the test that called it. Callers wrap the
            // call in ASSERT_NO_FATAL_FAILURE so that they stop as well.
            ASSERT_FALSE(answer.has_value()) << step;
            EXPECT_EQ(answer.error().code, "io_error") << step;
            EXPECT_EQ(write_project_state(session.state), state_before) << step;
            EXPECT_EQ(project_file(), before) << step;
            EXPECT_EQ(read_text(session.root / "world.json"), world_json) << step;
        }
    }
};

// The table fixes which refusal wins when a request has several things wrong: first the form of
// the path, then whether method and path name a route, and last whether the world, draft or
// version exists.
TEST_F(LocalApiTest, PathsAreValidatedBeforeAnythingElse) {
    const std::string w = world_path();
    struct Case {
        std::string method;
        std::string path;
        LocalApiError error;
    };
    // Percent escapes are judged by what they decode to: %2e%2E is "..", %00 a NUL, %c2%85 the
    // control character U+0085, and %ff is not UTF-8. An escape with bad digits (%zz) or cut short
    // (%4) is refused too. The row for world_other/nothing gives the unknown route error although
    // that world does not exist either, so the route is matched before the world is looked up.
    const std::vector<Case> cases = {
        {"GET", "", kBadPath},
        {"GET", "api/assets", kBadPath},
        {"GET", "/", kBadPath},
        {"GET", "/api", kBadPath},
        {"GET", "/api/", kBadPath},
        {"GET", "/api/assets/", kBadPath},
        {"GET", "/api/worlds//drafts", kBadPath},
        {"GET", "/api/worlds/..", kBadPath},
        {"GET", "/api/worlds/%2e%2E", kBadPath},
        {"GET", "/api/worlds/a%00b", kBadPath},
        {"GET", "/api/worlds/a%c2%85", kBadPath},
        {"GET", "/api/worlds/a%zz", kBadPath},
        {"GET", "/api/worlds/a%4", kBadPath},
        {"GET", "/api/worlds/%ff", kBadPath},
        {"PATCH", "/api/assets", unknown_route_error()},
        {"GET", "/api/nothing", unknown_route_error()},
        {"GET", "/apiassets", unknown_route_error()},
        {"POST", "/api/assets", unknown_route_error()},
        {"DELETE", "/api/assets/policy", unknown_route_error()},
        {"GET", "/api/assets/asset_1/content", unknown_route_error()},
        {"PUT", w + "/drafts/" + draft + "/save", unknown_route_error()},
        {"DELETE", w + "/drafts/" + draft + "/commands", unknown_route_error()},
        {"GET", w + "/drafts/" + draft + "/automation/preview", unknown_route_error()},
        {"PUT", w + "/drafts/" + draft + "/preview", unknown_route_error()},
        {"POST", w + "/drafts/" + draft + "/preview/state", unknown_route_error()},
        {"GET", "/api/worlds/world_other", not_found_error()},
        {"GET", "/api/worlds/world_other/nothing", unknown_route_error()},
        {"GET", w + "/drafts/draft_missing", not_found_error()},
        {"GET", w + "/versions/version_missing", not_found_error()},
    };
    for (const auto& c : cases) {
        // No body is passed, so call() sends an empty object and the answer depends on method and
        // path alone.
        auto answer = call(c.method, c.path);
        ASSERT_FALSE(answer.has_value()) << c.method << " " << c.path;
        EXPECT_EQ(answer.error(), c.error) << c.method << " " << c.path;
    }
    // The table compares against what unknown_route_error() returns, which would hold for any
    // text. This line pins the code and the message themselves.
    EXPECT_EQ(unknown_route_error(), api_error("unknown_route", "指定したローカルAPIはありません。"));
}

// The plain GET of the world is the reference answer; the other spellings of the same request must
// give an equal one.
TEST_F(LocalApiTest, PrefixAndQueryDoNotChangeTheRoute) {
    const Json with_prefix = ok("GET", world_path());
    EXPECT_TRUE(json_equal(ok("GET", "/worlds/" + world), with_prefix));
    // The query holds "/..", which the path check would refuse as a segment. The request succeeds
    // because the query is cut off before the path is checked.
    EXPECT_TRUE(json_equal(ok("GET", world_path() + "?detail=1&x=/.."), with_prefix));
    // HEAD is answered with the same value as GET at this level; nothing here drops the body.
    EXPECT_TRUE(json_equal(ok("HEAD", world_path()), with_prefix));
    std::string encoded = "/api/worlds/";
    // Appends the encoded id to the prefix already in the string, so the route has to decode the
    // segment before it looks the world up.
    percent_encode_into(world, encoded);
    EXPECT_TRUE(json_equal(ok("GET", encoded), with_prefix));
}

TEST_F(LocalApiTest, WorldViewListsDraftsAndVersions) {
    const Json view = ok("GET", world_path());
    EXPECT_EQ(member_text(view, "id"), world);
    EXPECT_EQ(member_text(view, "name"), "テスト世界");
    EXPECT_EQ(member_text(view, "role"), "owner");
    EXPECT_TRUE(json_equal(view["can_edit"], Json(true)));
    // An ASSERT, because the next line reads element 0 and must not run on an empty list.
    ASSERT_EQ(view["drafts"].size(), 1u);
    const Json& summary = view["drafts"][0];
    EXPECT_EQ(member_text(summary, "id"), draft);
    // Only the presence of these members is checked, as the creation time differs from run to run.
    for (const char* key : {"name", "created_at", "draft_revision"}) EXPECT_TRUE(summary.contains(key)) << key;
    EXPECT_TRUE(view["versions"].is_array() && view["versions"].empty());
}

TEST_F(LocalApiTest, DraftViewCarriesTheRecordAndItsAssets) {
    const Json view = ok("GET", world_path() + "/drafts/" + draft);
    for (const char* key : {"id", "world_id", "name", "document", "draft_revision", "entity_revisions", "leases"}) {
        EXPECT_TRUE(view.contains(key)) << key;
    }
    // A document that uses no assets gives an empty object, not null or a missing member, so a
    // reader can look ids up without a check first.
    EXPECT_TRUE(json_equal(view["assets"], Json::object()));
    // The new project's draft holds exactly the template named "empty", which other tests rely on
    // when they build a document from default_world_document.
    EXPECT_TRUE(json_equal(view["document"], default_world_document("empty")));
}

TEST_F(LocalApiTest, CreatedDraftIsStoredAndItsOperationReplays) {
    const std::string before = project_file();
    // The spaces around the name are there to be trimmed: the answer below carries the name
    // without them, while the resend uses the padded body again.
    const Json body = {{"name", "  二つ目  "}, {"operation_id", "op-1"}};
    const Json created = ok("POST", world_path() + "/drafts", body);
    const std::string id = member_text(created, "id");
    ASSERT_TRUE(id.starts_with("draft_")) << id;
    EXPECT_EQ(member_text(created, "name"), "二つ目");
    EXPECT_EQ(member_text(created, "world_id"), world);
    EXPECT_TRUE(json_equal(created["document"], default_world_document("empty")));
    EXPECT_NE(project_file(), before);
    // The author's current draft stays the shown one.
    EXPECT_EQ(session.state.active_draft_id, draft);

    // Opening the project again reads what was committed, so the draft is shown to be in the files
    // and not just in this session's memory.
    auto reopened = open_project_session(session.root);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_TRUE(reopened->state.drafts.contains(id));

    // The same operation id with the same body is a resend: it is answered with the draft already
    // made, and the count stays at two, the fixture's draft and this one.
    const Json replayed = ok("POST", world_path() + "/drafts", body);
    EXPECT_EQ(member_text(replayed, "id"), id);
    EXPECT_EQ(session.state.drafts.size(), 2u);

    // Same operation id, other name. The id is bound to the content of the first request, so this
    // is refused and not answered with the earlier draft.
    const Json changed = {{"name", "別名"}, {"operation_id", "op-1"}};
    const std::string after = project_file();
    auto mismatch = call("POST", world_path() + "/drafts", changed);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error(), kReused);
    // The same operation id on the copy route is another operation.
    auto copy = call("POST", world_path() + "/draft-copies", {{"name", "二つ目"}, {"operation_id", "op-1"},
                                                             {"source_draft_id", draft}});
    ASSERT_FALSE(copy.has_value());
    EXPECT_EQ(copy.error(), kReused);
    // Neither of the two refusals wrote to the project file.
    EXPECT_EQ(project_file(), after);
}

TEST_F(LocalApiTest, DraftCreationAndCopyRefuseBadBodies) {
    const std::string w = world_path();
    // A copy needs exactly one source. The table sends a body with neither member and one with
    // both, and the two get this same text.
    const LocalApiError one_source =
        invalid_request_error("source_draft_idとbase_version_idのどちらか一方を指定してください。");
    struct Case {
        std::string path;
        Json body;
        LocalApiError error;
    };
    // A null body lacks both name and operation_id and is answered about the name, so the name is
    // checked first. A name made of one ideographic space counts as empty. The version_id 5 is
    // refused for its type before it is looked up, while an unknown id of the right type is not
    // found.
    const std::vector<Case> cases = {
        {w + "/drafts", json_text(R"({"operation_id":"a"})"), invalid_request_error("nameは1〜120文字で指定してください。")},
        {w + "/drafts", json_text(R"({"name":"　","operation_id":"a"})"),
         invalid_request_error("nameは1〜120文字で指定してください。")},
        {w + "/drafts", json_text(R"({"name":"x"})"), invalid_request_error("operation_idは1〜160文字で指定してください。")},
        {w + "/drafts", Json(nullptr), invalid_request_error("nameは1〜120文字で指定してください。")},
        {w + "/drafts", json_text(R"({"name":"x","operation_id":"a","version_id":"version_none"})"), not_found_error()},
        {w + "/drafts", json_text(R"({"name":"x","operation_id":"a","version_id":5})"),
         invalid_request_error("version_idは1〜200文字で指定してください。")},
        {w + "/draft-copies", json_text(R"({"name":"x","operation_id":"a"})"), one_source},
        {w + "/draft-copies",
         Json{{"name", "x"}, {"operation_id", "a"}, {"source_draft_id", draft}, {"base_version_id", "v"}}, one_source},
        {w + "/draft-copies", json_text(R"({"name":"x","operation_id":"a","source_draft_id":"draft_none"})"),
         not_found_error()},
        {w + "/draft-copies", json_text(R"({"name":"x","operation_id":"a","base_version_id":"version_none"})"),
         not_found_error()},
        {"/api/worlds/world_other/drafts", json_text(R"({"name":"x","operation_id":"a"})"), not_found_error()},
    };
    // Taken once before the loop and compared after it, so a write by any of the refused requests
    // would show.
    const std::string before = project_file();
    for (const auto& c : cases) {
        auto answer = call("POST", c.path, c.body);
        ASSERT_FALSE(answer.has_value()) << c.path << " " << to_compact_json(c.body);
        EXPECT_EQ(answer.error(), c.error) << c.path << " " << to_compact_json(c.body);
    }
    EXPECT_EQ(project_file(), before);
    EXPECT_EQ(session.state.drafts.size(), 1u);
}

TEST_F(LocalApiTest, VersionsAreMadeFromTheCurrentDraftRevision) {
    const std::string w = world_path();
    // The fixture's draft is at revision 0, so 7 names a state the draft is not in. The route
    // refuses it so that a version is not made from a document the caller has not seen.
    auto stale = call("POST", w + "/versions", {{"draft_id", draft}, {"draft_revision", 7}});
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error(), kStale);
    // With a draft that does not exist the answer is not found and not a conflict, although the
    // revision sent would match a new draft.
    auto missing = call("POST", w + "/versions", {{"draft_id", "draft_none"}, {"draft_revision", 0}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), not_found_error());

    // No name is sent, so the route makes one with a number: the project's first version becomes
    // "バージョン 1".
    const Json first = ok("POST", w + "/versions", {{"draft_id", draft}, {"draft_revision", 0}});
    EXPECT_EQ(member_text(first, "name"), "バージョン 1");
    EXPECT_EQ(member_text(first, "source_draft_id"), draft);
    EXPECT_EQ(member_text(first, "world_id"), world);
    EXPECT_TRUE(json_equal(first["source_revision"], Json(0)));
    EXPECT_TRUE(first.contains("created_at"));
    // A second version of the same revision is allowed. The name sent is trimmed, from " 公開版 " to
    // "公開版".
    const Json named = ok("POST", w + "/versions", {{"draft_id", draft}, {"draft_revision", 0}, {"name", " 公開版 "}});
    EXPECT_EQ(member_text(named, "name"), "公開版");

    const std::string id = member_text(first, "id");
    ASSERT_TRUE(id.starts_with("version_"));
    // Reading the version back gives the same record the creation answered with, document
    // included.
    EXPECT_TRUE(json_equal(ok("GET", w + "/versions/" + id), first));
    EXPECT_EQ(ok("GET", w)["versions"].size(), 2u);

    // A draft made from the version and a copy of it hold its document.
    const Json from_version = ok("POST", w + "/drafts", {{"name", "v"}, {"operation_id", "b"}, {"version_id", id}});
    // Both ways of starting from a version take its document, and the line after the copy checks
    // that they made two separate drafts.
    EXPECT_TRUE(json_equal(from_version["document"], first["document"]));
    const Json copied =
        ok("POST", w + "/draft-copies", {{"name", "c"}, {"operation_id", "c"}, {"base_version_id", id}});
    EXPECT_TRUE(json_equal(copied["document"], first["document"]));
    EXPECT_NE(member_text(copied, "id"), member_text(from_version, "id"));
}

TEST_F(LocalApiTest, VersionRecordIsInsertedAndCommitted) {
    // insert_version_record is called directly and not through a route, so the test takes the
    // project lock itself, as it also does around its direct commits elsewhere.
    auto lock = acquire_project_lock(session.root);
    ASSERT_TRUE(lock.has_value());
    const Json document = default_world_document("empty");
    ASSERT_TRUE(insert_version_record(session, {"version_pulled", "取り込み"}, document).has_value());
    // Released before the project is opened again; another holder of the lock makes requests
    // answer with a conflict.
    lock->release();
    auto reopened = open_project_session(session.root);
    ASSERT_TRUE(reopened.has_value());
    // The flag has to be stored with the inserted record, so it is read from the reopened project
    // and not from the session that made the change.
    EXPECT_TRUE(reopened->state.mirror_versions);
    const Json& record = reopened->state.versions.at("version_pulled");
    EXPECT_EQ(member_text(record, "name"), "取り込み");
    EXPECT_EQ(member_text(record, "world_id"), world);
    EXPECT_TRUE(json_equal(record["document"], document));

    // An empty object is not a world document, so the record is refused before the question of
    // what the project holds arises.
    auto refused = insert_version_record(session, {"version_bad", "x"}, Json::object());
    EXPECT_FALSE(refused.has_value());
    // The document is well formed except that it names an avatar set the project lacks. A version
    // is thus held to the project's own check and not just to the form of a document.
    auto bad_set = insert_version_record(
        session, {"version_bad", "x"},
        [&] {
            Json d = document;
            // The change is made on a copy inside the lambda, which runs at once, so the document
            // compared above stays as it was.
            d["objects"]["object.root"]["components"]["avatar"] = {{"avatar_set_id", "set_none"}};
            return d;
        }());
    ASSERT_FALSE(bad_set.has_value());
    EXPECT_EQ(bad_set.error(), api_error("avatar_set_unavailable", "アバターセットがこのプロジェクトにありません。"));
}

TEST_F(LocalApiTest, AssetUploadRunsFromIntentToReady) {
    const Json policy = ok("GET", "/api/assets/policy");
    // The limits are byte counts: 100663296 is 96 × 1024 × 1024 and 16777216 is 16 × 1024 × 1024.
    // UploadIntentRefusesBadDeclarations tests one byte past each.
    EXPECT_TRUE(json_equal(policy["max_asset_bytes"], Json(100663296)));
    EXPECT_TRUE(json_equal(policy["max_motion_bytes"], Json(16777216)));
    EXPECT_TRUE(json_equal(policy["max_assets"], Json(2000)));

    const std::string wav = make_wav(800);
    // From here the asset goes through its states in order: uploading after the intent, still
    // uploading while wrong requests are refused, and ready after completion.
    const Json intent = ok("POST", "/api/assets/upload-intents",
                           {{"name", "beep"}, {"kind", "audio"}, {"mime_type", "audio/wav"}, {"size", wav.size()}});
    const std::string id = member_text(intent, "id");
    ASSERT_TRUE(id.starts_with("asset_")) << id;
    EXPECT_EQ(member_text(intent, "status"), "uploading");
    EXPECT_EQ(member_text(intent, "upload_url"), "/api/assets/" + id + "/upload");
    // The intent repeats the policy, so a client can learn the limits without a second request.
    EXPECT_TRUE(json_equal(intent["policy"], policy));

    // Completion before the bytes arrive is refused and leaves the asset open for the upload that
    // follows.
    auto early = call("POST", "/api/assets/" + id + "/complete");
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error(), invalid_request_error("素材のアップロードが終わっていません。"));

    // Two bytes short of the declared size. The length is compared with the declaration at upload
    // time, before the content is looked at.
    const std::string shorter = wav.substr(0, wav.size() - 2);
    auto wrong_size = call("PUT", "/api/assets/" + id + "/upload", nullptr, bytes_of(shorter));
    ASSERT_FALSE(wrong_size.has_value());
    EXPECT_EQ(wrong_size.error(), invalid_request_error("素材の容量が申告と異なります。"));
    // An upload without raw bytes gets the same text as a size outside the limits, since both
    // count as an empty or oversized file.
    auto no_bytes = call("PUT", "/api/assets/" + id + "/upload");
    ASSERT_FALSE(no_bytes.has_value());
    EXPECT_EQ(no_bytes.error(), invalid_request_error("素材の容量が上限を超えているか空です。"));

    // The two refused uploads did not spend the intent: the right bytes are still accepted. The
    // record's file path and upload size are for the store's own use and are left out of the
    // answer.
    const Json uploaded = ok("PUT", "/api/assets/" + id + "/upload", nullptr, bytes_of(wav));
    EXPECT_FALSE(uploaded.contains("path"));
    EXPECT_FALSE(uploaded.contains("upload_size"));
    const Json ready = ok("POST", "/api/assets/" + id + "/complete");
    EXPECT_EQ(member_text(ready, "status"), "ready");
    EXPECT_EQ(member_text(ready["metadata"], "mime_type"), "audio/wav");
    // The hash is checked by its length alone, 64 characters, so the test does not fix how it is
    // computed.
    EXPECT_EQ(member_text(ready, "content_hash").size(), 64u);

    const Json listed = ok("GET", "/api/assets");
    ASSERT_EQ(listed["assets"].size(), 1u);
    EXPECT_TRUE(json_equal(listed["assets"][0], ready));

    // A ready asset takes no more bytes, so the content behind its hash cannot be replaced through
    // this route.
    auto again = call("PUT", "/api/assets/" + id + "/upload", nullptr, bytes_of(wav));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), invalid_request_error("アップロード中の素材ではありません。"));

    // The bytes are read with a direct call. As the table in PathsAreValidatedBeforeAnythingElse
    // shows, handle_api_request does not know the content path as a route.
    auto content = read_asset_content(session, id);
    ASSERT_TRUE(content.has_value()) << format_local_error(content.error());
    EXPECT_EQ(std::string(content->bytes.begin(), content->bytes.end()), wav);
    EXPECT_EQ(content->mime_type, "audio/wav");
    auto none = read_asset_content(session, "asset_none");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), not_found_error());
}

TEST_F(LocalApiTest, UploadIntentRefusesBadDeclarations) {
    // The size is a Json value and not a number, so the table can also send a fraction and a
    // string.
    const auto intent = [](const char* kind, const char* mime, Json size) {
        return Json{{"name", "x"}, {"kind", kind}, {"mime_type", mime}, {"size", std::move(size)}};
    };
    const LocalApiError bad_size = invalid_request_error("素材の容量が上限を超えているか空です。");
    // Zero, negative, fractional and text sizes share one refusal with the two that are one byte
    // too large: 100663297 for an asset in general and 16777217 for a motion, which has the lower
    // limit. The second row has a known kind and a known MIME type that do not belong together.
    const std::vector<std::pair<Json, LocalApiError>> cases = {
        {intent("sound", "audio/wav", 10), invalid_request_error("素材の種類が不正です。")},
        {intent("audio", "image/png", 10), invalid_request_error("素材の形式が種類に合いません。")},
        {intent("audio", "audio/wav", 0), bad_size},
        {intent("audio", "audio/wav", -1), bad_size},
        {intent("audio", "audio/wav", 1.5), bad_size},
        {intent("audio", "audio/wav", "10"), bad_size},
        {intent("audio", "audio/wav", 100663297), bad_size},
        {intent("avatar_motion", "model/gltf-binary", 16777217), bad_size},
        {Json{{"kind", "audio"}, {"mime_type", "audio/wav"}, {"size", 1}},
         invalid_request_error("nameは1〜200文字で指定してください。")},
    };
    for (const auto& [body, error] : cases) {
        auto answer = call("POST", "/api/assets/upload-intents", body);
        ASSERT_FALSE(answer.has_value()) << to_compact_json(body);
        EXPECT_EQ(answer.error(), error) << to_compact_json(body);
    }
    // The refused declarations left no record behind, so they do not use up the project's asset
    // count.
    EXPECT_TRUE(session.state.assets.empty());
    // The limit itself is allowed. No 96 MiB file is needed for this, because the intent looks at
    // the declared size alone.
    EXPECT_TRUE(ok("POST", "/api/assets/upload-intents", intent("audio", "audio/wav", 100663296)).is_object());
}

// A completion that fails before the check (the bytes never came) leaves
// the upload as it was, to be checked again.
TEST_F(LocalApiTest, FailedCompletionLeavesTheAssetUploading) {
    // The upload step is left out on purpose, so completion has no bytes to check.
    const Json intent = ok("POST", "/api/assets/upload-intents",
                           {{"name", "junk"}, {"kind", "audio"}, {"mime_type", "audio/wav"}, {"size", 64}});
    const std::string id = member_text(intent, "id");
    const std::string before = project_file();
    const Json state_before = session.state.assets.at(id);
    EXPECT_EQ(call("POST", "/api/assets/" + id + "/complete").error(),
              invalid_request_error("素材のアップロードが終わっていません。"));
    // Both the file and the record in memory are compared, as a refusal that changed one of them
    // would leave the two apart.
    EXPECT_EQ(project_file(), before);
    EXPECT_TRUE(json_equal(session.state.assets.at(id), state_before));
}

// regression: a refused upload stayed listed "uploading". The check's
// refusal settles it: the record says "failed" and why, on the disk too,
// and it can be checked no more.
TEST_F(LocalApiTest, ACheckThatRefusesTheFileSettlesTheUploadAsFailed) {
    // The length agrees with the declaration, so the upload itself is accepted and it is the check
    // at completion that finds the content is not a WAV file.
    const std::string junk(64, 'j');
    const Json intent = ok("POST", "/api/assets/upload-intents",
                           {{"name", "junk"}, {"kind", "audio"}, {"mime_type", "audio/wav"}, {"size", junk.size()}});
    const std::string id = member_text(intent, "id");
    ok("PUT", "/api/assets/" + id + "/upload", nullptr, bytes_of(junk));
    auto refused = call("POST", "/api/assets/" + id + "/complete");
    ASSERT_FALSE(refused.has_value());
    // The message belongs to the check and is not spelled out here; the lines below compare it
    // with the reason kept in the record.
    EXPECT_EQ(refused.error().code, "invalid_request");
    const Json listed = ok("GET", "/api/assets")["assets"][0];
    EXPECT_EQ(listed["status"], "failed");
    EXPECT_EQ(listed["rejection_reason"], refused.error().message);
    // The upload is over, so the listing no longer carries its size, just as with an asset that
    // became ready.
    EXPECT_FALSE(listed.contains("upload_size"));
    // Read straight from the project file, to show that a request which answers with an error has
    // still committed the failed state.
    const Json stored = testing::read_json(session.root / ".corvalen/project.json")["assets"][id];
    EXPECT_EQ(stored["status"], "failed");
    EXPECT_EQ(stored["rejection_reason"], refused.error().message);
    // Failed is a final state: neither another completion nor new bytes bring the asset back, and
    // a client has to start with a new intent.
    EXPECT_EQ(call("POST", "/api/assets/" + id + "/complete").error(),
              invalid_request_error("素材のアップロードが終わっていません。"));
    EXPECT_EQ(call("PUT", "/api/assets/" + id + "/upload", nullptr, bytes_of(junk)).error(),
              invalid_request_error("アップロード中の素材ではありません。"));
}

TEST_F(LocalApiTest, DraftViewListsTheAssetsItsDocumentUses) {
    const std::string asset = upload_wav();
    ProjectState& state = session.state;
    // The component is written into the record directly, past the command route, so the state has
    // to be committed by hand under the lock below. Without the commit the use of the asset would
    // exist in this session's memory alone.
    state.drafts.at(draft)["document"]["objects"]["object.root"]["components"]["audio"] = {{"asset_id", asset}};
    auto lock = acquire_project_lock(session.root);
    ASSERT_TRUE(lock.has_value());
    ASSERT_TRUE(commit_project_state(session.root, state).has_value());
    lock->release();
    const Json view = ok("GET", world_path() + "/drafts/" + draft);
    // The view gathers the assets from the document's references, so the id used by the root
    // object's audio component must be a key here.
    ASSERT_TRUE(view["assets"].contains(asset));
    const Json& entry = view["assets"][asset];
    EXPECT_TRUE(json_equal(entry["can_use"], Json(true)));
    // The entry gives the client a URL to fetch and leaves out where the file lies in the project.
    EXPECT_EQ(member_text(entry, "url"), "/api/assets/" + asset + "/content");
    EXPECT_FALSE(entry.contains("path"));
}

TEST_F(LocalApiTest, FailedCommitRestoresStateAndFiles) {
    // The same operation id is sent in the three failing rounds. Had one of them kept its record,
    // the next would be answered from it and would not fail.
    ASSERT_NO_FATAL_FAILURE(expect_each_failed_commit_changes_nothing(
        [&] { return call("POST", world_path() + "/drafts", {{"name", "x"}, {"operation_id", "op"}}); }));
    // After three failures the same request goes through as a first one, so nothing of the failed
    // attempts stands in its way.
    const Json created = ok("POST", world_path() + "/drafts", {{"name", "x"}, {"operation_id", "op"}});
    EXPECT_TRUE(session.state.drafts.contains(member_text(created, "id")));
}

// The routes that add, replace or remove a few drafts or versions by name
// keep only those records to put back, and the kept texts of all the
// others: when the commit fails at any step, the state is put back byte
// for byte and the files stay as they were; once it lands, the project
// file is what the whole writer writes, and so after the next edit of
// another draft.
TEST_F(LocalApiTest, RoutesOfAFewRecordsPutBackOnlyWhatTheyNamed) {
    // This draft is the one that most rows below copy, save from or delete. The rename helper does
    // not touch it, which is why the rows can name its revision as 0.
    const std::string other =
        member_text(ok("POST", world_path() + "/drafts", {{"name", "他"}, {"operation_id", "other"}}), "id");
    const std::string version = member_text(
        ok("POST", world_path() + "/versions", {{"draft_id", draft}, {"draft_revision", 0}, {"name", "版"}}), "id");
    // A copy of the document taken before the first rename, so the saves below send a text that
    // differs from what the shown draft holds by then.
    const Json document = session.state.drafts.at(draft)["document"];
    int renames = 0;
    // Makes one real edit of the shown draft. The counter gives each call a new operation id and a
    // new name: a repeated id would be answered as a resend and change nothing.
    const auto rename_shown = [&] {
        const std::string id = "rename-" + std::to_string(++renames);
        const Json rename = {{"type", "object.rename"}, {"target_object_id", "object.spawn"}, {"name", id}};
        ok("POST", world_path() + "/drafts/" + draft + "/commands",
           {{"operation_id", id}, {"type", "edit.batch"}, {"payload", {{"operations", Json::array({rename})}}}});
    };
    struct Case {
        const char* what;
        const char* method;
        std::string path;
        Json body;
    };
    const std::string drafts = world_path() + "/drafts";
    // The order of the rows matters. Copying, saving as new and making a version need the other
    // draft, so its deletion comes after them; the named version goes last.
    const std::vector<Case> cases = {
        {"create", "POST", drafts, {{"name", "x"}, {"operation_id", "c"}}},
        {"copy", "POST", world_path() + "/draft-copies", {{"name", "x"}, {"operation_id", "cp"}, {"source_draft_id", other}}},
        {"save as new", "POST", drafts + "/" + other + "/save",
         {{"mode", "new"}, {"name", "n"}, {"document", document}, {"operation_id", "sn"}}},
        {"save over", "POST", drafts + "/" + draft + "/save",
         {{"mode", "update"}, {"document", document}, {"operation_id", "su"}}},
        {"version", "POST", world_path() + "/versions", {{"draft_id", other}, {"draft_revision", 0}, {"name", "v"}}},
        {"delete draft", "DELETE", drafts + "/" + other, {{"operation_id", "dd"}, {"expected_draft_revision", 0}}},
        {"delete version", "DELETE", world_path() + "/versions/" + version, {{"operation_id", "dv"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A save over the shown draft names the revision it saves over.
        const auto body = [&] {
            // The body is built when it is sent, not when the table is made. Each rename raises
            // the shown draft's revision, so a number fixed in the table would be refused as out
            // of date.
            Json out = c.body;
            if (out.contains("mode") && out["mode"] == "update") {
                out["expected_draft_revision"] = session.state.drafts.at(draft)["draft_revision"];
            }
            return out;
        };
        // An edit before the failing commits lets the session hold the kept texts of the records,
        // so the failures are tried from that state.
        rename_shown();
        ASSERT_NO_FATAL_FAILURE(
            expect_each_failed_commit_changes_nothing([&] { return call(c.method, c.path, body()); }));
        // A failed commit leaves the session knowing nothing: an edit makes
        // it keep every text again before the route is sent.
        rename_shown();
        ok(c.method, c.path, body());
        // The file is compared with a text written in full from the state. A kept text that had
        // gone out of date would appear here as a difference.
        EXPECT_EQ(project_file(), write_project_state(session.state));
        // One more edit after the route has landed checks the texts kept from that commit: a
        // deleted record that lingered or a new one left out would show in the next file.
        rename_shown();
        EXPECT_EQ(project_file(), write_project_state(session.state));
    }
    // Both deletions hold at the end, after the later renames have written the project again.
    EXPECT_FALSE(session.state.drafts.contains(other));
    EXPECT_FALSE(session.state.versions.contains(version));
}

TEST_F(LocalApiTest, AnotherProcessHoldingTheLockGivesConflict) {
    // Two pipes order the processes: the child reports on ready once it has tried the lock, and
    // keeps the lock until the parent writes to release.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // Built before the fork, so the child has just system calls left to make and allocates
    // nothing.
    const std::string lock_path = (session.root / ".corvalen/lock").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the file itself. A flock lock belongs to the open file description, so
        // one shared across the fork would not act as another holder.
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
        // The result is sent as a byte, because a gtest check in the child would not reach the
        // parent's report. The child leaves with _exit so that it runs none of the test program's
        // cleanup.
        const char ok_byte = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
        (void)!::write(ready[1], &ok_byte, 1);
        // The read blocks, which keeps the child alive and the lock held while the parent makes
        // its requests.
        char c = 0;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char got = 0;
    // The parent has closed its own write end by now, so a child that ends without reporting gives
    // a read of 0 and a failed test instead of a wait without end.
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ASSERT_EQ(got, 'y');
    const std::string before = project_file();
    // The GET is refused as well, so reading a world takes the lock too. The shared body means
    // nothing to it.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", world_path()}, {"POST", world_path() + "/drafts"}}) {
        auto answer = call(method, path, {{"name", "x"}, {"operation_id", "op"}});
        ASSERT_FALSE(answer.has_value()) << path;
        EXPECT_EQ(answer.error(), kBusy) << path;
    }
    DraftPermissions permissions;
    auto overview = connection_project_overview(session, permissions);
    ASSERT_FALSE(overview.has_value());
    EXPECT_EQ(overview.error(), kBusy);
    EXPECT_EQ(project_file(), before);
    (void)!::write(release[1], "x", 1);
    ::close(release[1]);
    ::close(ready[0]);
    // Waiting for the child both collects it and makes sure that it has ended, which drops its
    // lock, before the next request is sent.
    int status = 0;
    ::waitpid(child, &status, 0);
    // The conflict was a passing state: the same session answers again without being reopened.
    EXPECT_TRUE(ok("GET", world_path()).is_object());
}

TEST_F(LocalApiTest, RequestsSeeOtherWritersCommits) {
    // A second session on the same root stands for another window. Each session has its own state
    // in memory and they meet only in the files.
    auto other = open_project_session(session.root);
    ASSERT_TRUE(other.has_value());
    const Json created =
        handle_api_request(*other, "POST", world_path() + "/drafts", {{"name", "他"}, {"operation_id", "o"}})
            .value_or(Json(nullptr));
    const std::string id = member_text(created, "id");
    ASSERT_FALSE(id.empty());
    // This session has not been told of the new draft. It finds it because the request takes in
    // the files' current state before answering.
    EXPECT_EQ(member_text(ok("GET", world_path() + "/drafts/" + id), "name"), "他");

    DraftPermissions permissions;
    // A grant for a draft the project does not hold. Building the overview drops it from the
    // permissions passed in, so that argument is changed by the call.
    permissions.grant_writable("draft_gone");
    auto overview = connection_project_overview(session, permissions);
    ASSERT_TRUE(overview.has_value());
    EXPECT_FALSE(permissions.writable_drafts.contains("draft_gone"));
    // The two writable drafts are the fixture's and the one made by the other session.
    EXPECT_EQ(overview->writable_drafts.size(), 2u);
}

// Builds a batch with one operation that moves object.spawn to (x, 0, 2) with no rotation and unit
// scale. Equal arguments give an equal body, which the tests use as a resend; the same id with
// another x gives a body that clashes with the first.
Json set_transform_command(const std::string& operation_id, double x) {
    return {{"operation_id", operation_id},
            {"type", "edit.batch"},
            {"payload",
             {{"operations",
               Json::array({{{"type", "object.set_transform"},
                             {"target_object_id", "object.spawn"},
                             {"transform",
                              {{"position", {x, 0.0, 2.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1, 1, 1}}}}}})}}}};
}

// A draft command changes the state in place, not a copy of it: when its
// commit fails at any step, or the project's check refuses its result, the
// request puts the state back byte for byte and the files stay as they
// were, whatever the command wrote (entries made, renamed, moved, deleted
// with their subtree, copied, a component, an undo, a lease).
TEST_F(LocalApiTest, AFailedDraftCommandPutsTheStateBack) {
    const std::string path = world_path() + "/drafts/" + draft + "/commands";
    const auto batch = [](const std::string& id, Json operations) {
        return Json{{"operation_id", id}, {"type", "edit.batch"}, {"payload", {{"operations", std::move(operations)}}}};
    };
    const auto create = [](const std::string& id, const std::string& parent) {
        return Json{{"type", "object.create"},
                    {"object",
                     {{"id", id}, {"kind", "group"}, {"name", id}, {"parent_id", parent}, {"scene_id", nullptr}}}};
    };
    // The tree gives the cases something to act on: object.a for the single edits, and object.g
    // with its child object.c as a subtree to copy and delete. It also gives the undo an edit to
    // take back.
    ok("POST", path,
       batch("setup", Json::array({create("object.a", "object.root"), create("object.g", "object.root"),
                                   create("object.c", "object.g")})));
    // Borrows the transform operation from the helper and points it at object.a.
    Json transform = set_transform_command("t", 2.0)["payload"]["operations"][0];
    transform["target_object_id"] = "object.a";
    struct Case {
        const char* name;
        Json command;
    };
    // While commits fail, each row starts from the same state after the setup. The last line of
    // the test sends them again in this order for real, so the subtree is duplicated before it is
    // deleted and the undo follows the deletion.
    const Case cases[] = {
        {"rename", batch("r", Json::array({{{"type", "object.rename"}, {"target_object_id", "object.a"},
                                            {"name", "改名"}}}))},
        {"move", batch("m", Json::array({transform}))},
        {"create", batch("n", Json::array({create("object.n", "object.a")}))},
        {"duplicate a subtree",
         batch("u", Json::array({{{"type", "object.duplicate"}, {"target_object_id", "object.g"}}}))},
        {"component", batch("k", Json::array({{{"type", "object.set_component"}, {"target_object_id", "object.a"},
                                               {"component", "note"}, {"value", {{"text", "メモ"}}}}}))},
        {"delete a subtree", batch("d", Json::array({{{"type", "object.delete"}, {"target_object_id", "object.g"}}}))},
        {"undo", {{"operation_id", "z"}, {"type", "edit.undo"}, {"payload", Json::object()}}},
        {"lease", {{"operation_id", "l"}, {"type", "lease.acquire"},
                   {"payload", {{"object_ids", {"object.a"}}, {"mode", "edit"}}}}},
    };
    const std::string files_before = project_file();
    const std::string world_before = read_text(session.root / "world.json");
    // The written form of the state is compared, which covers the whole project and not just the
    // draft the command named.
    const std::string state_before = write_project_state(session.state);
    testing::FaultyFileSystem faulty;
    session.fs = &faulty;
    for (const Case& c : cases) {
        // The steps reach further than in the shared helper. As each request must fail even at 9,
        // each of these commits has to get that far.
        for (int step : {0, 1, 3, 7, 9}) {
            faulty.fail_at = step;
            faulty.steps = 0;
            const auto answer = call("POST", path, c.command);
            ASSERT_FALSE(answer.has_value()) << c.name << " " << step;
            EXPECT_EQ(answer.error().code, "io_error") << c.name << " " << step;
            EXPECT_EQ(write_project_state(session.state), state_before) << c.name << " " << step;
            EXPECT_EQ(project_file(), files_before) << c.name << " " << step;
            EXPECT_EQ(read_text(session.root / "world.json"), world_before) << c.name << " " << step;
        }
    }
    // The next refusal has to come from the project's check, so the real file system is put back
    // first; otherwise the error could be the injected one.
    session.fs = &posix_file_system();
    // The project's check refuses a model the project does not hold.
    const auto refused = call(
        "POST", path,
        batch("x", Json::array({{{"type", "object.set_component"}, {"target_object_id", "object.a"},
                                 {"component", "model"}, {"value", {{"asset_id", "asset_none"}}}}})));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "配置モデルには検証済みのGLB/glTFまたはVRM 1.0素材を選択してください。");
    // The batch could be applied to the draft, as the object exists and the component is well
    // formed. The refusal comes after that, so the change has to be taken out of the state again.
    EXPECT_EQ(write_project_state(session.state), state_before);
    EXPECT_EQ(project_file(), files_before);
    // The same operation ids now succeed, so the failed attempts left no records that would answer
    // or refuse them.
    for (const Case& c : cases) ok("POST", path, c.command);
}

TEST_F(LocalApiTest, CommandEditsTheDraftAndIsStored) {
    const std::string path = world_path() + "/drafts/" + draft + "/commands";
    const Json ack = ok("POST", path, set_transform_command("edit-1", 4.5));
    // The first edit takes the draft from revision 0 to 1, and the answer carries the new number
    // for the client's next request.
    EXPECT_TRUE(json_equal(ack["draft_revision"], Json(1))) << to_compact_json(ack);
    EXPECT_EQ(member_text(ack, "operation_id"), "edit-1");
    EXPECT_TRUE(json_equal(ack["result"]["changed"], Json::array({"object.spawn"}))) << to_compact_json(ack);

    auto reopened = open_project_session(session.root);
    ASSERT_TRUE(reopened.has_value());
    const Json& stored = reopened->state.drafts.at(draft);
    // The position is read from the reopened project: x is the 4.5 passed in, while 0 and 2 come
    // from the helper.
    EXPECT_TRUE(json_equal(stored["document"]["objects"]["object.spawn"]["transform"]["position"],
                           Json::array({4.5, 0.0, 2.0})));
    EXPECT_EQ(reopened->state.active_draft_id, draft);

    // A resend of the same command is answered from the draft's records.
    const Json replayed = ok("POST", path, set_transform_command("edit-1", 4.5));
    EXPECT_TRUE(json_equal(replayed, ack));
    // The resend gave an equal answer without a second edit, so the revision stays at 1.
    EXPECT_TRUE(json_equal(session.state.drafts.at(draft)["draft_revision"], Json(1)));
}

// A project written before the drafts' history and operation records were
// bounded: 3,000 of each in its file. Opening trims the file once; undo
// still takes the newest edit.
TEST_F(LocalApiTest, AnOldProjectsLongHistoryIsTrimmedWhenItOpens) {
    const std::string path = world_path() + "/drafts/" + draft + "/commands";
    // One real edit gives one history entry and one operation record in the form the store writes.
    // The loop below multiplies them.
    ok("POST", path, set_transform_command("seed", 4.5));
    {
        // The state is filled and committed by hand, so the lock is taken here. The block ends the
        // lock's life before the project is opened again.
        auto lock = acquire_project_lock(session.root);
        ASSERT_TRUE(lock.has_value());
        Json& record = session.state.drafts.at(draft);
        // A copy and not a reference: the loop appends to the same array, which may move its
        // elements.
        const Json entry = record["history"][0];
        const Json operation = record["operations"]["local-author:seed"];
        for (int k = 0; k < 3000; ++k) {
            Json copy = entry;
            // The ids run from edit_old0 to edit_old2999 and are appended after the seed's entry,
            // so edit_old2999 is the newest at the end of the list.
            copy["id"] = "edit_old" + std::to_string(k);
            record["history"].push_back(std::move(copy));
            Json old = operation;
            // The copies get the times 0 to 2999 in place of the seed's own. The seed's record,
            // with its real time, must be among those that survive the trimming.
            old["at"] = k;
            record["operations"]["local-author:old-" + std::to_string(k)] = std::move(old);
        }
        ASSERT_TRUE(commit_project_state(session.root, session.state).has_value());
    }
    const auto file = session.root / ".corvalen/project.json";
    // The size before opening, for the check that the trimmed file is less than half as long.
    const auto long_size = std::filesystem::file_size(file);

    auto reopened = open_project_session(session.root);
    ASSERT_TRUE(reopened.has_value()) << format_local_error(reopened.error());
    // Opening has already rewritten the file, so the trimmed lists are read from the disk and no
    // further request is needed to store them.
    const Json on_disk = testing::read_json(file)["drafts"][draft];
    EXPECT_EQ(on_disk["history"].size(), domain::kHistoryEntriesPerEditor);
    EXPECT_EQ(on_disk["operations"].size(), domain::kDraftOperationRecords);
    EXPECT_TRUE(on_disk["operations"].contains("local-author:seed"));
    EXPECT_LT(std::filesystem::file_size(file), long_size / 2);
    // Memory and file have to agree after the trimming, or the next commit would start from
    // something other than what is stored.
    EXPECT_EQ(reopened->state.drafts.at(draft), on_disk);

    // The undo below must act on the trimmed project. The old session still holds the 3,000
    // entries in memory.
    session = std::move(*reopened);
    const Json undone = ok("POST", path, {{"operation_id", "undo"}, {"type", "edit.undo"}, {"payload", Json::object()}});
    // Trimming drops from the old end, so the last entry added is the one the undo takes back.
    EXPECT_EQ(undone["result"]["history_id"], "edit_old2999");
}

TEST_F(LocalApiTest, CommandMakesItsDraftTheActiveOne) {
    const Json second = ok("POST", world_path() + "/drafts", {{"name", "二"}, {"operation_id", "d2"}});
    const std::string id = member_text(second, "id");
    // Creating a draft leaves the active one as it was; it is the command sent next that moves it.
    ASSERT_EQ(session.state.active_draft_id, draft);
    ok("POST", world_path() + "/drafts/" + id + "/commands", set_transform_command("e", 1.0));
    EXPECT_EQ(session.state.active_draft_id, id);
}

TEST_F(LocalApiTest, RefusedCommandsChangeNothing) {
    const std::string path = world_path() + "/drafts/" + draft + "/commands";
    // A command that succeeds first, so that its operation id is on record for the last row and
    // the compared state is not that of an untouched project.
    ok("POST", path, set_transform_command("edit-1", 4.5));
    const std::string before = project_file();
    const std::string state_before = write_project_state(session.state);

    Json avatar = set_transform_command("edit-2", 1.0);
    // Replaces the transform by a component naming an avatar set that is missing, which is well
    // formed and refused by the project's check.
    avatar["payload"]["operations"][0] = {{"type", "object.set_component"},
                                          {"target_object_id", "object.spawn"},
                                          {"component", "avatar"},
                                          {"value", {{"avatar_set_id", "set_none"}}}};
    Json bad_transform = set_transform_command("edit-3", 1.0);
    // A scale of 0 on one axis is not accepted in a transform.
    bad_transform["payload"]["operations"][0]["transform"]["scale"] = Json::array({0, 1, 1});
    // The position in this list counts: the codes collected in the loop are checked below by
    // index, with 0 for the missing draft, 1 for the avatar set and 5 for the reused operation id.
    const std::vector<std::pair<std::string, Json>> refused = {
        {world_path() + "/drafts/draft_none/commands", set_transform_command("edit-4", 1.0)},
        {path, avatar},
        {path, bad_transform},
        {path, Json::array()},
        {path, json_text(R"({"operation_id":"x","type":"edit.unknown","payload":null})")},
        // The same operation id with another command.
        {path, set_transform_command("edit-1", 9.0)},
    };
    std::vector<std::string> codes;
    for (const auto& [target, body] : refused) {
        auto answer = call("POST", target, body);
        ASSERT_FALSE(answer.has_value()) << to_compact_json(body);
        codes.push_back(answer.error().code);
        EXPECT_EQ(project_file(), before) << to_compact_json(body);
        EXPECT_EQ(write_project_state(session.state), state_before) << to_compact_json(body);
    }
    EXPECT_EQ(codes[0], "not_found");
    EXPECT_EQ(codes[1], "avatar_set_unavailable");
    EXPECT_EQ(codes[5], "operation_mismatch");
}

// Every body is read as a draft command first: one that does not read is
// refused with the reader's text, before the draft is looked up or the
// batch applied, and nothing is written. A batch's refusal names the
// operation, and the member where the text does not.
TEST_F(LocalApiTest, RegressionCommandsThatDoNotReadAreRefusedWithTheReadersText) {
    const std::string path = world_path() + "/drafts/" + draft + "/commands";
    const std::string before = project_file();
    const auto batch = [](Json operation) {
        return Json{{"operation_id", "op"}, {"type", "edit.batch"}, {"payload", {{"operations", Json::array({operation})}}}};
    };
    // The three variants start from one valid operation and each spoil a single member, so the
    // refusal can be traced to it.
    Json transform = set_transform_command("op", 1.0)["payload"]["operations"][0];
    Json negative_duration = transform;
    negative_duration["duration_ms"] = -5;
    Json world_scope = transform;
    world_scope["scope"] = "world";
    struct Case {
        Json body;
        // The reader's text, after the member it stopped at where the text
        // does not name it; and the refused operation of a batch.
        std::string message;
        // Set to the operation's place in the batch when an operation is refused, and empty when
        // the command around it does not read. A value of 0 means the first operation, so the two
        // cases differ.
        std::optional<std::size_t> operation_index;
    };
    const Case cases[] = {
        {batch({{"type", "object.rename"}, {"target_object_id", "object.spawn"}, {"name", "n"}, {"force_release", "yes"}}),
         "force_release: invalid type: string \"yes\", expected a boolean", 0},
        {batch(negative_duration), "duration_ms: invalid value: integer `-5`, expected u64", 0},
        {batch(world_scope), "scope: unknown variant `world`, expected `session` or `scene`", 0},
        {batch({{"type", "object.rename"}, {"name", "n"}}), "missing field `target_object_id`", 0},
        {Json::array(), "invalid type: sequence, expected struct DraftCommand", std::nullopt},
        {json_text(R"({"operation_id":7,"type":"edit.undo","payload":{}})"), "invalid type: integer `7`, expected a string",
         std::nullopt},
        {json_text(R"({"operation_id":"u","type":"edit.undo"})"), "missing field `payload`", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json& body = c.body;
        // The expected error is built whole, index included, and compared with the whole answer.
        LocalApiError refused = invalid_request_error(c.message);
        refused.operation_index = c.operation_index;
        const auto answer = call("POST", path, body);
        EXPECT_EQ(answer, std::unexpected(refused))
            << to_compact_json(body) << ": " << (answer ? "(applied)" : format_local_error(answer.error()));
        // The same body sent to a draft that does not exist gets the same refusal and not a not
        // found error, which shows that the body is read before the draft is looked up.
        EXPECT_EQ(call("POST", world_path() + "/drafts/draft_none/commands", body), std::unexpected(refused))
            << to_compact_json(body);
        EXPECT_TRUE(json_equal(session.state.drafts.at(draft)["draft_revision"], Json(0))) << to_compact_json(body);
        EXPECT_EQ(project_file(), before) << to_compact_json(body);
    }
}

// Where the batch's own rules have words for what the reader refuses (an
// operation type it does not know, an automation's action without the
// member the document rules name), the refusal is theirs, at the
// operation's index, and nothing is written.
TEST_F(LocalApiTest, RefusalsTheRulesNameAreAnsweredInTheirWords) {
    const std::string path = world_path() + "/drafts/" + draft + "/commands";
    const std::string before = project_file();
    // A valid rename goes in front of the operation under test. The refusal must therefore name
    // index 1, and the rename must not reach the file although it could be applied.
    const auto batch = [](Json operation) {
        Json rename = {{"type", "object.rename"}, {"target_object_id", "object.spawn"}, {"name", "n"}};
        return Json{{"operation_id", "op"},
                    {"type", "edit.batch"},
                    {"payload", {{"operations", Json::array({rename, operation})}}}};
    };
    // The capabilities list the type of the very action passed in, so the automation is complete
    // apart from the flaw put into its action.
    const auto automation = [](Json action) {
        return Json{{"id", "gimmick.a"},
                    {"title", "移動"},
                    {"enabled", true},
                    {"trigger", {{"type", "scene.activated"}}},
                    {"actions", Json::array({action})},
                    {"capabilities", {{"actions", Json::array({action["type"]})}}}};
    };
    struct Case {
        Json body;
        LocalApiError refused;
    };
    // The first two rows have types the batch does not know, worded differently for object and for
    // other operations. The next two leave out a member that their action needs, once through the
    // general collection form and once through the automation's own. The last has the scene it
    // needs but text where a boolean belongs, which is the reader's to refuse.
    const Case cases[] = {
        {batch({{"type", "object.explode"}, {"target_object_id", "object.spawn"}}),
         api_error("unknown_command", "未対応Object編集です")},
        {batch({{"type", "chapter.upsert"}, {"value", Json::object()}}),
         api_error("unknown_command", "未対応制作種別です")},
        {batch({{"type", "collection.upsert"},
                {"collection", "automations"},
                {"entity", automation({{"type", "scene.activate"}})}}),
         api_error("invalid_document", "移動先のシーンを指定してください")},
        {batch({{"type", "automation.upsert"},
                {"automation_id", "gimmick.a"},
                {"value", automation({{"type", "item.reclaim"}})}}),
         api_error("invalid_document", "回収するObjectを指定してください")},
        // A refusal the rules have no words of their own for keeps the
        // reader's text.
        {batch({{"type", "collection.upsert"},
                {"collection", "automations"},
                {"entity", automation({{"type", "scene.activate"}, {"scene_id", "scene.start"}, {"reset", "yes"}})}}),
         invalid_request_error("entity: invalid type: string \"yes\", expected a boolean")},
    };
    for (const auto& c : cases) {
        LocalApiError refused = c.refused;
        refused.operation_index = 1;
        const auto answer = call("POST", path, c.body);
        EXPECT_EQ(answer, std::unexpected(refused))
            << to_compact_json(c.body) << ": " << (answer ? "(applied)" : format_local_error(answer.error()));
        EXPECT_EQ(project_file(), before) << to_compact_json(c.body);
    }
}

// A resend answered from the draft's records changes nothing, so nothing is
// written: not while the record holds it, nor once it lies in the archive.
TEST_F(LocalApiTest, AResendAnsweredFromItsRecordWritesNothing) {
    const std::string path = world_path() + "/drafts/" + draft + "/commands";
    const Json first = ok("POST", path, set_transform_command("edit-1", 1.0));
    // A comparison of the text would miss a rewrite with the same content. A commit that puts a
    // new file in place of the old one gives the path another inode, so an unchanged number shows
    // that no such replacement took place.
    const auto project_inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat((session.root / ".corvalen/project.json").c_str(), &st), 0);
        return st.st_ino;
    };
    const auto written = project_inode();
    EXPECT_TRUE(json_equal(ok("POST", path, set_transform_command("edit-1", 1.0)), first));
    EXPECT_EQ(project_inode(), written);

    // Enough later edits to move the first one's record into the archive.
    for (int i = 2; i <= 40; ++i) ok("POST", path, set_transform_command("edit-" + std::to_string(i), i));
    // Makes sure that the case is really reached: were the first record still in the draft, the
    // resend below would test the same thing as the one above.
    ASSERT_FALSE(session.state.drafts.at(draft)["operations"].contains("local-author:edit-1"));
    const auto later = project_inode();
    EXPECT_TRUE(json_equal(ok("POST", path, set_transform_command("edit-1", 1.0)), first));
    EXPECT_EQ(project_inode(), later);
    // Forty edits were applied, edit-1 to edit-40, and the two resends added nothing to the
    // revision.
    EXPECT_TRUE(json_equal(session.state.drafts.at(draft)["draft_revision"], Json(40)));
}

TEST_F(LocalApiTest, SaveWritesTheDocumentAndChecksItAgainstTheProject) {
    const std::string path = world_path() + "/drafts/" + draft + "/save";
    Json document = default_world_document("empty");
    // The name is changed so that the stored document can be told from the template the draft
    // began with.
    document["objects"]["object.spawn"]["name"] = "入口";
    const Json body = {{"mode", "update"}, {"operation_id", "save-1"}, {"expected_draft_revision", 0},
                       {"document", document}};
    const Json saved = ok("POST", path, body);
    EXPECT_EQ(member_text(saved, "id"), draft);
    EXPECT_TRUE(json_equal(saved["draft_revision"], Json(1))) << to_compact_json(saved["draft_revision"]);
    EXPECT_TRUE(saved.contains("assets"));
    auto reopened = open_project_session(session.root);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(member_text(reopened->state.drafts.at(draft)["document"]["objects"]["object.spawn"], "name"), "入口");
    // The same body still says it expects revision 0, though the draft is now at 1. It is accepted
    // because the operation id marks it as a resend, which is answered before the revision is
    // compared.
    EXPECT_TRUE(json_equal(ok("POST", path, body)["draft_revision"], Json(1)));

    Json with_set = body;
    // A new operation id and the current revision, so neither the resend rule nor the conflict
    // check can answer; what is left to refuse is the missing avatar set.
    with_set["operation_id"] = "save-2";
    with_set["expected_draft_revision"] = 1;
    with_set["document"]["objects"]["object.spawn"]["components"] = {{"avatar", {{"avatar_set_id", "set_none"}}}};
    const std::string before = project_file();
    auto refused = call("POST", path, with_set);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), api_error("avatar_set_unavailable", "アバターセットがこのプロジェクトにありません。"));
    EXPECT_EQ(project_file(), before);
}

TEST_F(LocalApiTest, DeletionsRemoveDraftsAndVersions) {
    const std::string w = world_path();
    const Json second = ok("POST", w + "/drafts", {{"name", "二"}, {"operation_id", "d2"}});
    const std::string id = member_text(second, "id");
    // The new draft is at revision 0, so 3 is refused. The next request uses the same operation id
    // with the right revision and succeeds, because the refused deletion did not record it.
    auto stale = call("DELETE", w + "/drafts/" + id, {{"operation_id", "del-1"}, {"expected_draft_revision", 3}});
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().code, "conflict");
    const Json deleted = ok("DELETE", w + "/drafts/" + id, {{"operation_id", "del-1"}, {"expected_draft_revision", 0}});
    EXPECT_EQ(member_text(deleted, "deleted_id"), id);
    auto reopened = open_project_session(session.root);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_FALSE(reopened->state.drafts.contains(id));
    // The fixture's session agrees with the reopened project: the draft is gone for requests too.
    auto gone = call("GET", w + "/drafts/" + id);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), not_found_error());

    const Json version = ok("POST", w + "/versions", {{"draft_id", draft}, {"draft_revision", 0}});
    const std::string version_id = member_text(version, "id");
    // A version is deleted without an expected revision; the operation id is enough.
    const Json removed = ok("DELETE", w + "/versions/" + version_id, {{"operation_id", "del-2"}});
    EXPECT_EQ(member_text(removed, "deleted_id"), version_id);
    EXPECT_TRUE(ok("GET", w)["versions"].empty());
}

TEST_F(LocalApiTest, RequestDraftMustBeTheCurrentOne) {
    // World and draft are looked up before the revision is compared: a wrong or absent id is not
    // found, even with a good revision. An absent revision counts as stale, so a caller cannot
    // leave it out to skip the check. A null body has no ids and is therefore not found.
    const std::vector<std::pair<Json, std::optional<LocalApiError>>> cases = {
        {{{"world_id", world}, {"draft_id", draft}, {"expected_draft_revision", 0}}, std::nullopt},
        {{{"world_id", "world_other"}, {"draft_id", draft}, {"expected_draft_revision", 0}}, not_found_error()},
        {{{"world_id", world}, {"draft_id", "draft_none"}, {"expected_draft_revision", 0}}, not_found_error()},
        {{{"world_id", world}, {"expected_draft_revision", 0}}, not_found_error()},
        {{{"world_id", world}, {"draft_id", draft}, {"expected_draft_revision", 1}}, kStale},
        {{{"world_id", world}, {"draft_id", draft}}, kStale},
        {Json(nullptr), not_found_error()},
    };
    for (const auto& [body, error] : cases) {
        auto document = lookup_request_draft(session, body);
        // Rows without an error are expected to give the draft's document, which for the fixture
        // is still the empty template.
        if (error) {
            ASSERT_FALSE(document.has_value()) << to_compact_json(body);
            EXPECT_EQ(document.error(), *error) << to_compact_json(body);
        } else {
            ASSERT_TRUE(document.has_value()) << format_local_error(document.error());
            EXPECT_TRUE(json_equal(*document, default_world_document("empty")));
        }
    }
}

TEST(PercentEncode, KeepsUnreservedBytesAndEscapesTheRest) {
    // Letters, digits and - . _ ~ pass unchanged; the other bytes become % and two capital hex
    // digits. The slash is escaped, so an encoded id stays one path segment. Text is escaped byte
    // by byte: "素" is three bytes in UTF-8 and gives three escapes. The NUL row passes its length,
    // as a C string would end at the first byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"asset_0aZ-.~", "asset_0aZ-.~"},
        {"a b/c", "a%20b%2Fc"},
        {"素", "%E7%B4%A0"},
        {std::string("\0%", 2), "%00%25"},
        {"", ""},
    };
    for (const auto& [in, expected] : cases) {
        // Starting from "x" shows that the function appends to the string and keeps what is there,
        // which the callers that build a path rely on.
        std::string out = "x";
        percent_encode_into(in, out);
        EXPECT_EQ(out, "x" + expected) << in;
    }
}

// The editor window's form of a draft command's answer: the answer, and
// the step the command made (the change records of its history entry and
// the revisions it raised), through the real command route of a new
// world; no step for what recorded nothing.
class EditorStepsTest : public testing::NewProjectTest {
protected:
    EditorStepsTest() : NewProjectTest("手順の村") {}

    // The window's answer as a value: {"answer", "step"}.
    Json send(std::string_view method, const std::string& path, Json body = nullptr) {
        // This entry point answers with JSON text and not with a value, so the helper parses it. A
        // refusal or text that does not parse fails the test and gives a null value.
        auto text = handle_editor_request_text(session, method, path, std::move(body));
        EXPECT_TRUE(text.has_value()) << (text ? "" : format_local_error(text.error()));
        if (!text) return Json();
        auto value = parse_json_value(*text);
        EXPECT_TRUE(value.has_value());
        return value ? *value : Json();
    }

    Json command(std::string type, Json payload, std::string id = "") {
        // Without an id a new one is made from the counter: op_1, op_2 and so on. Two commands
        // with equal content are then two edits; a test that wants a resend passes the id itself.
        if (id.empty()) id = "op_" + std::to_string(++sent);
        return {{"operation_id", id}, {"type", std::move(type)}, {"payload", std::move(payload)}};
    }

    Json batch(Json operations, std::string id = "") {
        return command("edit.batch", {{"operations", std::move(operations)}}, std::move(id));
    }

    std::string draft_path() const { return "/api/worlds/" + world + "/drafts/" + draft; }
    std::string commands_path() const { return draft_path() + "/commands"; }

    int sent = 0;
};

// Written out with its full transform and components, because the change record's "after" is
// compared with this value as a whole.
const Json kSteppedBox = {{"id", "object.box"},
                          {"kind", "mesh"},
                          {"name", "箱"},
                          {"parent_id", "object.root"},
                          {"transform", {{"position", {1, 0, 0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}}},
                          {"components", {{"geometry", {{"primitive", "box"}, {"size", {1, 1, 1}}}}}}};

TEST_F(EditorStepsTest, AnEditAndItsUndoCarryTheirChangesAndTheRevisionsTheyRaised) {
    const Json made =
        send("POST", commands_path(), batch(Json::array({{{"type", "object.create"}, {"object", kSteppedBox}}})));
    const Json& answer = made["answer"];
    const Json& step = made["step"];
    ASSERT_TRUE(step.is_object()) << to_compact_json(made);
    ASSERT_EQ(step["entries"].size(), 1u);
    // The entry's id is the history id in the answer, which ties the step to what the store
    // recorded for this command.
    EXPECT_EQ(step["entries"][0]["id"], answer["result"]["history_id"]);
    const Json& changes = step["entries"][0]["changes"];
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]["collection"], "objects");
    EXPECT_EQ(changes[0]["id"], "object.box");
    // The object did not exist before the batch, so its "before" is null; the undo uses this to
    // know that it has to remove the object.
    EXPECT_TRUE(changes[0]["before"].is_null());
    EXPECT_TRUE(json_equal(changes[0]["after"], kSteppedBox)) << to_compact_json(changes[0]["after"]);
    EXPECT_EQ(to_compact_json(step["entity_revisions"]), R"({"object:object.box":1})");
    const Json& stored = session.state.drafts.at(draft);
    EXPECT_TRUE(json_equal(step["feature_declarations"], stored["document"]["feature_declarations"]));

    // Its undo: the same entry, whose "before" the store put back.
    const Json undone = send("POST", commands_path(), command("edit.undo", Json::object()));
    ASSERT_TRUE(undone["step"].is_object());
    EXPECT_TRUE(json_equal(undone["step"]["entries"], step["entries"]));
    // The undo raises the object's revision from 1 to 2 and does not return it to the earlier
    // number, even though the object is gone afterwards. A client that knows revision 1 can thus
    // tell that something happened since.
    EXPECT_EQ(to_compact_json(undone["step"]["entity_revisions"]), R"({"object:object.box":2})");
    EXPECT_FALSE(session.state.drafts.at(draft)["document"]["objects"].contains("object.box"));
}

TEST_F(EditorStepsTest, EveryKindOfAnIdTheBatchTouchedIsGivenItsRevision) {
    send("POST", commands_path(), batch(Json::array({{{"type", "object.create"}, {"object", kSteppedBox}}})));
    // Renamed to the name it has: touched, its revision raised, no change.
    const Json same = send("POST", commands_path(),
                           batch(Json::array({{{"type", "object.rename"}, {"target_object_id", "object.box"},
                                               {"name", "箱"}}})));
    ASSERT_TRUE(same["step"].is_object());
    // The entry is still there but its list of changes is empty, as the rename altered nothing.
    // The step is an object all the same, because the revision rose.
    EXPECT_EQ(same["step"]["entries"][0]["changes"], Json::array());
    EXPECT_EQ(to_compact_json(same["step"]["entity_revisions"]), R"({"object:object.box":2})");
}

TEST_F(EditorStepsTest, AnUndoOfAnActCarriesEveryEntryItSteppedInOrder) {
    Json box = kSteppedBox;
    // The two batches share an act_id, which makes them one act for the undo although they are
    // separate commands with separate history entries.
    const Json first = send("POST", commands_path(),
                            command("edit.batch", {{"act_id", "act.two"},
                                                   {"operations", Json::array({{{"type", "object.create"}, {"object", box}}})}}));
    box["id"] = "object.box2";
    const Json second = send("POST", commands_path(),
                             command("edit.batch", {{"act_id", "act.two"},
                                                    {"operations", Json::array({{{"type", "object.create"}, {"object", box}}})}}));
    // A single undo takes back both batches.
    const Json undone = send("POST", commands_path(), command("edit.undo", Json::object()));
    const Json& entries = undone["step"]["entries"];
    ASSERT_EQ(entries.size(), 2u) << to_compact_json(undone);
    // Newest first, as the undo took them back.
    EXPECT_EQ(entries[0]["id"], second["answer"]["result"]["history_id"]);
    EXPECT_EQ(entries[1]["id"], first["answer"]["result"]["history_id"]);
    EXPECT_EQ(entries[0]["changes"][0]["id"], "object.box2");
    // Each box was at revision 1 after its creation and is raised once by the undo, so both come
    // to 2.
    EXPECT_EQ(to_compact_json(undone["step"]["entity_revisions"]), R"({"object:object.box":2,"object:object.box2":2})");
}

TEST_F(EditorStepsTest, NoStepForWhatRecordsNothingNowOrIsNoCommand) {
    // The id is fixed so that the first row of the table can send the very same command again.
    const Json body = batch(Json::array({{{"type", "object.create"}, {"object", kSteppedBox}}}), "op_once");
    ASSERT_TRUE(send("POST", commands_path(), body)["step"].is_object());
    struct Case {
        const char* label;
        std::string method;
        std::string path;
        Json body;
    };
    // The rows after the resend record no history entry: a lease changes no part of the document,
    // and the two reads are not commands. The answer is present in each case and the step is null.
    const Case cases[] = {
        // A resend is answered from its record and changes nothing.
        {"a resend", "POST", commands_path(), body},
        {"a lease", "POST", commands_path(),
         command("lease.acquire", {{"object_ids", {"object.box"}}, {"mode", "edit"}})},
        {"a read", "GET", draft_path(), nullptr},
        {"another route", "GET", "/api/worlds/" + world, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Json window = send(c.method, c.path, c.body);
        EXPECT_TRUE(window.contains("answer"));
        EXPECT_TRUE(window["step"].is_null()) << to_compact_json(window["step"]);
    }
    // A refusal is the route's own, as without the window's form.
    auto refused = handle_editor_request_text(
        session, "POST", commands_path(),
        batch(Json::array({{{"type", "object.rename"}, {"target_object_id", "object.none"}, {"name", "x"}}})));
    ASSERT_FALSE(refused.has_value());
    // The object's absence is reported in the store's own words, with the code in front as
    // format_local_error writes it.
    EXPECT_EQ(format_local_error(refused.error()), "not_found: 物体が見つかりません");
}

}  // namespace
}  // namespace corvalen::local_authoring
