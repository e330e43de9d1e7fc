// Pull and push against the fake web service, with a project store that
// writes and takes ZIPs of its own.
#include <functional>

#include "corvalen/authoring/sync_pull.h"
#include "corvalen/authoring/sync_push.h"
#include "files/private_files.h"
#include "sync/sync_fixture.h"

namespace corvalen::authoring {
namespace {

using testing::part_names;
using testing::requests_to;
namespace fs = std::filesystem;

// Expected with network_error when the connection closes after the import request went out: the
// service may already hold the version, so the pending record has to survive the failure.
const std::string kUnconfirmed =
    "応答を確認できませんでした。操作が保存済みの可能性があるため、結果を取得してから再試行してください。";
// Expected when a push names a local version other than the one in the pending record.
const Error kPendingSync =
    make_error("pending_sync", "前回の送信結果が未確認です。同じバージョンと送信先で再試行してください。");
// One error stands for a failed job, a status of the wrong type, a job for another resource and a
// wait that runs out.
const Error kExportFailed =
    make_error("export_failed", "WebでZIPを準備できませんでした。時間をおいて再試行してください。");

// Project store that notes each call before it looks at the error set for it, so the counts in the
// tests include failed calls. With no error set, an export leaves a ZIP-sized file and a pull
// answers with an overview that contains the new version.
class FakeStore final : public SyncProjectStore {
public:
    std::expected<void, Error> export_version(const SyncContext& context, std::string_view version_id,
                                              const fs::path& zip_path) override {
        exported.emplace_back(version_id);
        export_dirs.push_back(zip_path.parent_path());
        if (on_export) on_export(context);
        if (export_error) return std::unexpected(*export_error);
        // The call is already in the list, so the first export is seeded with 1, the second with
        // 2, and their bytes differ.
        testing::write_random_file(zip_path, 20'000, static_cast<unsigned>(exported.size()));
        return {};
    }
    std::expected<PulledVersion, Error> pull_version(const SyncContext& context, const fs::path& zip_path,
                                                     std::string_view source, std::string_view name) override {
        // file_size throws when the file is missing, so the ZIP has to be fully in place before
        // the store is called. The size noted here is later compared with the source file.
        pulled.push_back({std::string(source), std::string(name), fs::file_size(zip_path)});
        if (pull_error) return std::unexpected(*pull_error);
        Json overview{{"id", "p1"}, {"versions", Json::array()}};
        for (const auto& v : context.local_versions) overview["versions"].push_back(item_json(v));
        // The number counts calls, failed ones included: the first pull gives lv-pulled-1.
        const std::string id = "lv-pulled-" + std::to_string(pulled.size());
        // 100 is later than the default local versions (2 and 1), so the pulled one is the newest
        // although it is appended last.
        overview["versions"].push_back(Json{{"id", id}, {"name", name}, {"created_at", 100}});
        return PulledVersion{id, overview};
    }

    struct Pulled {
        std::string source, name;
        std::uintmax_t bytes;
    };
    std::vector<std::string> exported;
    std::vector<fs::path> export_dirs;
    std::vector<Pulled> pulled;
    std::optional<Error> export_error;
    std::optional<Error> pull_error;
    std::function<void(const SyncContext&)> on_export;
};

// Detail of one world as the fake service serves it. Versions may be listed oldest first; the
// caller under test has to find the newest itself.
Json world_detail(const std::string& id, Json versions, bool can_export = true) {
    return Json{{"id", id}, {"name", "世界"}, {"created_at", 1}, {"can_edit", true}, {"can_export", can_export},
                {"versions", std::move(versions)}};
}

// Adds a project folder, a signed-in account and the fake store to the shared fixture. Tests build
// a Link, turn it into a SyncContext with context(), run a pull or push, then compare the link on
// disk, through stored_link(), with what the service and the store saw.
class PullPush : public testing::SyncFixture {
protected:
    void SetUp() override {
        // The base comes first: it builds and signs in client_, from which the account below is
        // made.
        SyncFixture::SetUp();
        root_ = dir_.path() / "project";
        fs::create_directories(root_ / ".corvalen");
        std::ofstream(root_ / ".corvalen" / "project.json") << "{}";
        account_.emplace(SyncAccount{"u1", client_, progress_, std::nullopt});
    }
    // Opens the web link with its lock and returns a context that owns the handle. A test that
    // needs a second context ends the first one's block before asking for it. The default local
    // versions are newest first, so a push that names none sends lv2.
    SyncContext context(Link link, std::vector<Item> local = {{"lv2", "二", 2}, {"lv1", "一", 1}}) {
        auto handle = open_web_link(root_, LinkLock::Yes).value();
        // A link with neither world nor pending push is not written. Tests of a first push rely on
        // this when they check that web-link.json does not exist afterwards.
        if (link.world_id || link.pending) {
            EXPECT_TRUE(write_web_link(handle, link).has_value());
        }
        return SyncContext{std::move(handle), std::move(link), std::move(local)};
    }
    // Project, endpoint and user agree with the store's overview and the account. There is never a
    // pending push here; a test that wants one sets it on the context or provokes it.
    Link link(std::optional<std::string> world = std::nullopt, std::vector<Pair> pairs = {}) const {
        return Link{"p1", client_.config.endpoint, "u1", std::move(world), std::move(pairs), std::nullopt};
    }
    void worlds(Json details) { service_.set_state(Json{{"details", std::move(details)}}); }
    // Reads the link from disk without taking the lock, so it works while a context is open, even
    // in the middle of a push on another thread. Empty means that no link is recorded.
    std::optional<Link> stored_link() {
        auto handle = open_web_link(root_, LinkLock::No).value();
        return read_web_link(handle).value();
    }
    // value() throws if access is refused, which ends the test there.
    WebWorld world(const std::string& id) { return check_world_access(client_, id, std::nullopt).value(); }
    std::expected<Json, Error> push(SyncContext& ctx, PushRequest request) {
        return push_version(*account_, ctx, store_, request);
    }

    fs::path root_;
    std::optional<SyncAccount> account_;
    FakeStore store_;
};

// ---- export and pull -------------------------------------------------------------

TEST(NonBundlableAssets, LabelsAndToken) {
    // The token comes back only when no asset is left out: an empty list passes, and so does a
    // list whose assets are all included.
    EXPECT_EQ(non_bundlable_assets(Json::parse(R"({"assets":[],"preview_token":"t"})")), "t");
    EXPECT_EQ(non_bundlable_assets(Json::parse(R"({"assets":[{"included":true}],"preview_token":"t"})")), "t");
    const auto missing = [](std::string labels) { return std::unexpected(make_error("missing_asset", "同梱できない素材があります。" + labels)); };
    // A missing "included" counts as not included. Without a name the label falls back to the id,
    // and without a reason to the general wording.
    EXPECT_EQ(non_bundlable_assets(Json::parse(R"({"assets":[{"id":"a1"}],"preview_token":"t"})")), missing("a1（同梱不可）"));
    // The 3 is not an object and gets the generic label. The text "true" is not the boolean, so
    // that asset is refused as well, by its name rather than its id. The absent token does not
    // matter, since missing assets are reported first.
    EXPECT_EQ(non_bundlable_assets(Json::parse(R"({"assets":[3,{"included":"true","name":"木","id":"a","reason":"大きすぎ"}]})")),
              missing("素材（同梱不可）、木（大きすぎ）"));
    // In turn: assets that are no array, no token, an empty token, and an answer that is no
    // object.
    for (const char* bad : {R"({"assets":{}})", R"({"assets":[]})", R"({"assets":[],"preview_token":""})", "[]"}) {
        EXPECT_EQ(non_bundlable_assets(Json::parse(bad)), std::unexpected(invalid_response_error())) << bad;
    }
}

TEST(WebVersionSource, TheBuiltInOriginIsWrittenAsTheFormerOne) {
    EXPECT_EQ(web_version_source(builtin_service_origin(), "w", "v"), former_service_origin() + "/w/v");
    // Any other origin, such as a local one, is kept as it is.
    EXPECT_EQ(web_version_source("http://127.0.0.1:9", "w", "v"), "http://127.0.0.1:9/w/v");
}

TEST_F(PullPush, ExportWaitsForTheJob) {
    const auto zip_source = zip(5000);
    service_.set_state(Json{{"archives", Json{{"v1", zip_source.string()}}}});
    const WebWorld w{{"w1", "W", 0}, {{"v1", "一", 1}}, true};
    // plan lists the job's statuses in the order they are answered, resource replaces the resource
    // id the job reports, and sleeps is the exact number of waits expected.
    struct Case {
        Json plan;
        std::optional<std::string> resource;
        int sleeps;
        bool ok;
    };
    // The first status answers the POST itself, so "complete" alone needs no wait; queued, queued,
    // complete needs two. A status of 3 ends the wait like "failed" does, and a job that reports
    // w2 instead of w1 is refused before any wait.
    const Case cases[] = {
        {Json::array({"complete"}), std::nullopt, 0, true},
        {Json::array({"queued", "queued", "complete"}), std::nullopt, 2, true},
        {Json::array({"queued", "failed"}), std::nullopt, 1, false},
        {Json::array({"queued", 3}), std::nullopt, 1, false},
        {Json::array({"complete"}), std::string("w2"), 0, false},
        // 0.75 s a query: the wait ends at the first check past 899 s.
        {Json::array({"queued"}), std::nullopt, 1200, false},
    };
    for (const auto& c : cases) {
        // Empties the request log so that the counts below belong to one case. The archives set
        // before the loop are still served afterwards.
        service_.reset();
        service_.set_state(Json{{"job_plan", c.plan}, {"job_resource_id", c.resource ? Json(*c.resource) : Json(nullptr)}});
        // Sleeps are compared case by case and must start at zero. The last case makes 1200 of
        // them, 1200 × 750 ms = 900 s on the fake clock, without really waiting.
        clock_.sleeps = 0;
        clock_.now_ms = 0;
        const auto out = dir_.path() / "out.zip";
        // Otherwise the ZIP of an earlier case could pass the byte comparison below.
        fs::remove(out);
        // A finished download leaves its record in the final phase, so each case gets a new one.
        auto progress = new_sync_progress();
        auto source = export_and_download_version(client_, *progress, w, w.versions[0], out);
        EXPECT_EQ(clock_.sleeps.load(), c.sleeps) << c.plan.dump();
        // Each sleep is followed by one GET on the job, and a success adds one more GET under the
        // same path. For queued, queued, complete that makes 2 + 1 = 3; for queued, failed it
        // makes 1.
        EXPECT_EQ(requests_to(service_, "GET", "/api/jobs/").size(),
                  static_cast<std::size_t>(c.sleeps) + (c.ok ? 1 : 0)) << c.plan.dump();
        if (c.ok) {
            EXPECT_EQ(source, client_.config.endpoint + "/w1/v1");
            EXPECT_EQ(testing::read_file_bytes(out), testing::read_file_bytes(zip_source));
            // The final phase has begun: the byte count is back at 0, there is no total, and the
            // last field says that cancelling is over.
            EXPECT_EQ(sync_progress_snapshot(*progress),
                      (SyncProgressSnapshot{"バージョンを取り込んでいます", 0, std::nullopt, false}));
        } else {
            EXPECT_EQ(source, std::unexpected(kExportFailed)) << c.plan.dump();
        }
    }
    // The log was emptied at the start of the last case, so this sees that case alone: one
    // preview, however often the job was queried.
    const auto previews = requests_to(service_, "POST", "/api/exports/preview");
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0]["body"], R"({"format":"zip","kind":"world","resource_id":"w1","version_id":"v1"})");
    // The prefix also matches the preview request, which is entry 0; entry 1 is the export, and it
    // has to carry the token that the preview returned.
    EXPECT_EQ(requests_to(service_, "POST", "/api/exports")[1]["body"],
              R"({"format":"zip","kind":"world","preview_token":"tok-1","resource_id":"w1","version_id":"v1"})");
    // Both answers say "complete", yet the job id is checked first: ".." and an id of 201
    // characters are refused as an invalid response.
    for (const std::string& id : {std::string(".."), std::string(201, 'j')}) {
        service_.set_fault("POST /api/exports", Json{{"kind", "respond"}, {"status", 200},
                                                     {"body", Json{{"id", id}, {"status", "complete"}}.dump()}});
        EXPECT_EQ(export_and_download_version(client_, *progress_, w, w.versions[0], dir_.path() / "x.zip"),
                  std::unexpected(invalid_response_error()));
    }
}

TEST_F(PullPush, PullImportsTheVersionAndRecordsThePair) {
    const auto zip_source = zip(8000);
    // The older version is listed first, so taking the first entry would import v1 instead of v2.
    worlds(Json{{"w1", world_detail("w1", Json::parse(R"([{"id":"v1","name":"古","created_at":1},{"id":"v2","name":"新","created_at":2}])"))}});
    service_.set_state(Json{{"archives", Json{{"v2", zip_source.string()}, {"v1", zip_source.string()}}}});
    // lv-gone is not among the local versions, so this pair must not make v2 count as already
    // pulled.
    auto ctx = context(link("w1", {{"lv-gone", "v2", PairDirection::Download}}));
    // With no version named, the newest web version is taken.
    auto status = pull_linked_version(*account_, ctx, store_, world("w1"), std::nullopt);
    ASSERT_TRUE(status.has_value()) << debug_text(status.error());
    ASSERT_EQ(store_.pulled.size(), 1u);
    EXPECT_EQ(store_.pulled[0].source, client_.config.endpoint + "/w1/v2");
    EXPECT_EQ(store_.pulled[0].name, "新");
    EXPECT_EQ(store_.pulled[0].bytes, 8000u);
    // The pair of a deleted local version is replaced.
    EXPECT_EQ(stored_link()->pairs, (std::vector<Pair>{{"lv-pulled-1", "v2", PairDirection::Download}}));
    // The store appended this version last; it stands first because its time, 100, is the latest.
    EXPECT_EQ((*status)["local_versions"][0]["id"], "lv-pulled-1");
    EXPECT_EQ(testing::entries_of(system_temp()), std::vector<std::string>{});

    // Pulled already: the status at once, nothing asked of the service.
    service_.reset();
    auto again = pull_linked_version(*account_, ctx, store_, world("w1"), "v2");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(requests_to(service_, "POST", "/api/exports").size(), 0u);
    EXPECT_EQ(store_.pulled.size(), 1u);

    // A failed import leaves the link and no temporary folder.
    store_.pull_error = make_error("io_error", "制作フォルダの読み書きに失敗しました。");
    // v1 has no pair yet, so this call goes through export and download and fails only in the
    // store.
    EXPECT_EQ(pull_linked_version(*account_, ctx, store_, world("w1"), "v1"), std::unexpected(*store_.pull_error));
    EXPECT_EQ(stored_link()->pairs.size(), 1u);
    EXPECT_EQ(testing::entries_of(system_temp()), std::vector<std::string>{});
    EXPECT_EQ(pull_linked_version(*account_, ctx, store_, world("w1"), "v9"),
              std::unexpected(make_error("invalid_request", "Web版のバージョンが見つかりません。")));
}

// ---- push ---------------------------------------------------------------------------

TEST_F(PullPush, FirstPushToANewWorldRecordsTheAttemptFirst) {
    // Holds the upload partway through its body, which gives the test time to read the link on
    // disk while the push is still running.
    service_.set_fault("POST /storage/upload", Json{{"kind", "hold_body"}, {"at", 1000}});
    auto ctx = context(link());
    std::expected<Json, Error> result;
    // The request holds the local version, the target world, whether to create a world, and the
    // newest web version the caller expects. With no version named, the newest local one is sent.
    std::thread pusher([&] { result = push(ctx, PushRequest{std::nullopt, std::nullopt, true, std::nullopt}); });
    ASSERT_TRUE(testing::eventually([&] { return requests_to(service_, "POST", "/storage/upload").size() == 1 ||
                                                  sync_progress_snapshot(*progress_).bytes > 0; }));
    // Has to be read before release(): once the upload can finish, the push settles and removes
    // the pending record.
    const auto during = stored_link();
    service_.release();
    pusher.join();
    ASSERT_TRUE(during && during->pending);
    // The new world has no id until the import is answered, so neither the link nor the pending
    // target names one. "none" stands for a world expected to have no versions.
    EXPECT_EQ(during->world_id, std::nullopt);
    EXPECT_EQ(during->pending->local_id, "lv2");
    EXPECT_EQ(during->pending->target, std::nullopt);
    EXPECT_EQ(during->pending->expected, "none");
    // The length of a UUID in text form with its hyphens.
    EXPECT_EQ(during->pending->operation_id.size(), 36u);

    ASSERT_TRUE(result.has_value()) << debug_text(result.error());
    const auto after = stored_link();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->world_id, std::optional<std::string>("w-new2"));
    ASSERT_EQ(after->pairs.size(), 1u);
    EXPECT_EQ(after->pairs[0].direction, PairDirection::Upload);
    // The answer settles the attempt: the world and the pair are recorded and the pending push is
    // dropped in the same link.
    EXPECT_EQ(after->pending, std::nullopt);
    EXPECT_EQ((*result)["world"]["id"], "w-new2");
    EXPECT_EQ((*result)["versions"].size(), 1u);
    EXPECT_FALSE(result->contains("conflict"));
    EXPECT_EQ(store_.exported, std::vector<std::string>{"lv2"});
    // The folder made for the exported ZIP is gone once the push returns.
    EXPECT_FALSE(fs::exists(store_.export_dirs[0]));
}

TEST_F(PullPush, AFirstAttemptRefusedLeavesNoRecord) {
    for (const Json& fault : {Json{{"kind", "respond"}, {"status", 403}, {"body", "{}"}}}) {
        service_.set_fault("POST /api/imports/zip/sync", fault);
        auto ctx = context(link());
        auto result = push(ctx, PushRequest{std::nullopt, std::nullopt, true, std::nullopt});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().status, std::optional<std::uint16_t>(403));
        // Not merely a link without a pending push: the file that did not exist before the attempt
        // is gone again.
        EXPECT_FALSE(fs::exists(root_ / ".corvalen" / "web-link.json"));
    }
    // A storage failure too: another version may be pushed right away.
    service_.reset();
    service_.set_fault("POST /storage/upload", Json{{"kind", "respond"}, {"status", 500}, {"body", ""}});
    auto ctx = context(link());
    EXPECT_EQ(push(ctx, PushRequest{"lv1", std::nullopt, true, std::nullopt}),
              std::unexpected(make_error("storage_error", "ZIPを送信できませんでした。再試行してください。")));
    // A record left here would make the push of lv2 below fail with pending_sync.
    EXPECT_EQ(ctx.link.pending, std::nullopt);
    service_.clear_fault("POST /storage/upload");
    EXPECT_TRUE(push(ctx, PushRequest{"lv2", std::nullopt, true, std::nullopt}).has_value());
}

TEST_F(PullPush, AnUnconfirmedPushIsSettledWithoutASecondUpload) {
    worlds(Json{{"w1", world_detail("w1", Json::array())}});
    // The service stores the version and then closes without answering, so the client cannot tell
    // this from a lost request.
    service_.set_fault("POST /api/worlds/w1/imports/zip/sync", Json{{"kind", "close_after_work"}});
    auto ctx = context(link("w1"));
    auto first = push(ctx, PushRequest{"lv1", std::nullopt, false, std::nullopt});
    EXPECT_EQ(first, std::unexpected(make_error("network_error", kUnconfirmed)));
    ASSERT_TRUE(stored_link()->pending);
    EXPECT_EQ(stored_link()->pending->target, std::optional<std::string>("w1"));

    // Another version, or the same with create, is refused.
    EXPECT_EQ(push(ctx, PushRequest{"lv2", std::nullopt, false, std::nullopt}), std::unexpected(kPendingSync));
    // The rule about changing the linked world comes before the one about pending pushes, hence
    // invalid_request and not pending_sync.
    EXPECT_EQ(push(ctx, PushRequest{"lv1", std::nullopt, true, std::nullopt}),
              std::unexpected(make_error("invalid_request", "連携先を変更するには先に連携を解除してください。")));

    service_.reset();
    // With a push pending, naming no version means the pending lv1, not the newest lv2; the pair
    // checked below shows it.
    auto settled = push(ctx, PushRequest{std::nullopt, std::nullopt, false, std::nullopt});
    ASSERT_TRUE(settled.has_value()) << debug_text(settled.error());
    EXPECT_TRUE(requests_to(service_, "POST", "/storage/").empty());
    // The operation is looked up by one GET, and its stored result completes the link. The ZIP is
    // neither exported nor uploaded a second time.
    EXPECT_EQ(requests_to(service_, "GET", "/api/worlds/w1/imports/zip/sync/").size(), 1u);
    EXPECT_EQ(stored_link()->pending, std::nullopt);
    EXPECT_EQ(stored_link()->pairs.at(0).local_id, "lv1");
    EXPECT_EQ(store_.exported.size(), 1u);
}

TEST_F(PullPush, AnOperationNeverReceivedIsSentAgainUnderItsId) {
    worlds(Json{{"w1", world_detail("w1", Json::array())}});
    // Unlike the case above, the connection closes once the body has arrived and no result is
    // kept, so asking for the operation finds nothing.
    service_.set_fault("POST /api/worlds/w1/imports/zip/sync", Json{{"kind", "close_after_body"}});
    {
        auto ctx = context(link("w1"));
        EXPECT_FALSE(push(ctx, PushRequest{}).has_value());
        // Kept from the failed attempt, because the link no longer holds it once the resend has
        // settled.
        const std::string operation = stored_link()->pending->operation_id;
        service_.reset();
        auto resent = push(ctx, PushRequest{});
        ASSERT_TRUE(resent.has_value()) << debug_text(resent.error());
        const auto imports = requests_to(service_, "POST", "/api/worlds/w1/imports/zip/sync");
        ASSERT_EQ(imports.size(), 1u);
        // The resend carries the same operation id, so the service can tell a repeat from a new
        // push.
        EXPECT_NE(imports[0]["body"].get<std::string>().find(operation), std::string::npos);
        // The second push exports the version again for its upload.
        EXPECT_EQ(store_.exported.size(), 2u);
    }

    // A resend that fails again keeps the record, whatever the failure.
    auto ctx2 = context(link("w1"));
    // Changed in the context only, after context() wrote the link: push works from this copy and
    // checks the operation id before using it.
    ctx2.link.pending = Pending{"bad id!", "lv2", "w1", "none"};
    EXPECT_EQ(push(ctx2, PushRequest{}), std::unexpected(make_error("invalid_request", "再試行する操作IDが不正です。")));
}

TEST_F(PullPush, TargetRulesAndConflicts) {
    // v2 is the newest here, which decides the results of the expected values v1 and v2 below.
    const Json two = Json::parse(R"([{"id":"v1","name":"一","created_at":1},{"id":"v2","name":"二","created_at":2}])");
    worlds(Json{{"w1", world_detail("w1", two)}, {"w0", world_detail("w0", Json::array())}});
    const auto relink = std::unexpected(make_error("invalid_request", "連携先を変更するには先に連携を解除してください。"));
    {
        auto ctx = context(link("w1"));
        // A linked project can neither move to another world nor create one; both requests get the
        // same refusal.
        EXPECT_EQ(push(ctx, PushRequest{std::nullopt, "w0", false, std::nullopt}), relink);
        EXPECT_EQ(push(ctx, PushRequest{std::nullopt, std::nullopt, true, std::nullopt}), relink);
        // The expected version is right, but no local version has this id, so there is nothing to
        // send.
        EXPECT_EQ(push(ctx, PushRequest{"nope", std::nullopt, false, "v2"}),
                  std::unexpected(make_error("invalid_request", "送信するバージョンをPCで保存してください。")));
        // The newest web version came from elsewhere.
        auto conflict = push(ctx, PushRequest{});
        // A conflict is a successful result, a status with conflict set, so that the caller can
        // show the web versions and ask. No upload has been prepared at this point.
        ASSERT_TRUE(conflict.has_value());
        EXPECT_EQ((*conflict)["conflict"], true);
        // v1 exists but is not the newest, so this expectation is out of date; v2 below matches
        // and lets the push proceed.
        EXPECT_EQ(push(ctx, PushRequest{std::nullopt, std::nullopt, false, "v1"}).value()["conflict"], true);
        EXPECT_TRUE(requests_to(service_, "POST", "/api/archive-uploads").empty());
        auto proceeds = push(ctx, PushRequest{std::nullopt, std::nullopt, false, "v2"});
        ASSERT_TRUE(proceeds.has_value()) << debug_text(proceeds.error());
        EXPECT_FALSE(proceeds->contains("conflict"));
        // Sent before, still there: nothing is sent again.
        service_.reset();
        EXPECT_TRUE(push(ctx, PushRequest{"lv2", std::nullopt, false, std::nullopt}).has_value());
        EXPECT_TRUE(requests_to(service_, "POST", "/api/archive-uploads").empty());
        // Pairs lv1 with a web version that the world does not list. It is neither taken as sent
        // nor uploaded again.
        ctx.link.pairs.push_back(Pair{"lv1", "v-deleted", PairDirection::Upload});
        EXPECT_EQ(push(ctx, PushRequest{"lv1", std::nullopt, false, std::nullopt}),
                  std::unexpected(make_error("invalid_request",
                                             "連携したWeb版のバージョンが削除されています。新しいバージョンを保存して送ってください。")));
    }
    {
        auto ctx = context(link());
        EXPECT_EQ(push(ctx, PushRequest{}),
                  std::unexpected(make_error("invalid_request", "初回は送信先ワールドか新規作成を指定してください。")));
        // An expected version does not replace the choice of a target.
        EXPECT_EQ(push(ctx, PushRequest{std::nullopt, std::nullopt, false, "v9"}).has_value(), false);
        // w0 has no versions, so expecting v9 conflicts while expecting "none" agrees. The
        // conflict leaves the project unlinked; the successful push records w0.
        EXPECT_EQ(push(ctx, PushRequest{std::nullopt, "w0", false, "v9"}).value()["conflict"], true);
        EXPECT_TRUE(push(ctx, PushRequest{std::nullopt, "w0", false, "none"}).has_value());
        EXPECT_EQ(ctx.link.world_id, std::optional<std::string>("w0"));
    }
}

TEST_F(PullPush, AConflictAnsweredByTheImport) {
    worlds(Json{{"w1", world_detail("w1", Json::array())}});
    service_.set_fault("POST /api/worlds/w1/imports/zip/sync",
                       Json{{"kind", "respond"}, {"status", 409}, {"body", R"({"error":{"code":"version_conflict"}})"}});
    {
        // The world did not move: the error, and the record is settled.
        auto ctx = context(link("w1"));
        // After the 409 the world still has no versions, as expected when the push began, so there
        // is no conflict to show and the service's error is passed on.
        auto plain = push(ctx, PushRequest{});
        ASSERT_FALSE(plain.has_value());
        EXPECT_EQ(plain.error().status, std::optional<std::uint16_t>(409));
        EXPECT_EQ(ctx.link.pending, std::nullopt);
    }
    // Another version appears while the file is on its way.
    service_.set_fault("POST /storage/upload", Json{{"kind", "hold_body"}, {"at", 100}});
    auto ctx = context(link("w1"));
    std::expected<Json, Error> conflict;
    std::thread pusher([&] { conflict = push(ctx, PushRequest{}); });
    // This message means that the upload has begun, so the check for a newer web version was
    // passed while the world was still empty.
    ASSERT_TRUE(testing::eventually([&] { return sync_progress_snapshot(*progress_).message == "Webに送信しています"; }));
    worlds(Json{{"w1", world_detail("w1", Json::parse(R"([{"id":"v8","name":"後","created_at":8}])"))}});
    service_.release();
    pusher.join();
    // This time v8 has appeared, so the same 409 becomes a conflict result instead of an error.
    ASSERT_TRUE(conflict.has_value()) << debug_text(conflict.error());
    EXPECT_EQ((*conflict)["conflict"], true);
    EXPECT_EQ((*conflict)["versions"][0]["id"], "v8");
}

TEST_F(PullPush, AnImportAnswerOfAnotherOperationIsRefused) {
    service_.set_fault("POST /api/imports/zip/sync",
                       Json{{"kind", "respond"}, {"status", 200},
                            {"body", R"({"world":{"id":"w9","name":"W"},"version":{"id":"v1","name":"一"},"operation_id":"other","result":{"version":{"world_id":"w9"}}})"}});
    auto ctx = context(link());
    EXPECT_EQ(push(ctx, PushRequest{std::nullopt, std::nullopt, true, std::nullopt}),
              std::unexpected(invalid_response_error()));
    // An answer for another operation proves nothing about this one, so the record stays for a
    // later retry.
    ASSERT_TRUE(stored_link() && stored_link()->pending);
}

TEST_F(PullPush, AFailedExportLeavesNoRecordAndNoFolder) {
    store_.export_error = make_error("io_error", "制作フォルダの読み書きに失敗しました。");
    auto ctx = context(link());
    EXPECT_EQ(push(ctx, PushRequest{std::nullopt, std::nullopt, true, std::nullopt}), std::unexpected(*store_.export_error));
    // The export fails before anything is sent, so no attempt remains to be settled.
    EXPECT_FALSE(fs::exists(root_ / ".corvalen" / "web-link.json"));
    EXPECT_EQ(testing::entries_of(system_temp()), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvalen::authoring

namespace corvalen::authoring {
namespace {

// The folder's flush after the rename is not a failure: the settled push
// is not left pending.
TEST_F(PullPush, AFailedFolderFlushAfterTheRenameStillSettles) {
    // The unary plus turns the lambda into the plain function pointer that the hook takes.
    files::set_folder_sync_for_testing(+[](int) { return -1; });
    auto ctx = context(link());
    auto pushed = push(ctx, PushRequest{std::nullopt, std::nullopt, true, std::nullopt});
    // Restored before the assertions: a failing ASSERT returns at once and would leave the
    // replacement in place for later tests.
    files::set_folder_sync_for_testing(nullptr);
    ASSERT_TRUE(pushed.has_value()) << debug_text(pushed.error());
    ASSERT_TRUE(stored_link());
    EXPECT_EQ(stored_link()->pending, std::nullopt);
    EXPECT_TRUE(stored_link()->world_id.has_value());
}

}  // namespace
}  // namespace corvalen::authoring
