// World ZIP upload and download against the fake web service.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "sync/sync_fixture.h"

namespace corvalen::authoring {
namespace {

// Runs `f` when the scope ends, also on an early return of a failed ASSERT.
template <class F>
struct Finally {
    F f;
    ~Finally() { f(); }
};
// The result must be kept in a named variable, or the action runs at the end of the same
// statement. Returning it makes no copy, so the action runs once.
template <class F>
Finally<F> finally(F f) {
    return Finally<F>{std::move(f)};
}


using testing::FakeWebService;
using testing::header_of;
using testing::part_names;
using testing::requests_to;
namespace fs = std::filesystem;

const Error kTarget = make_error("invalid_response", "ZIPの転送先を確認できませんでした。");
const Error kStorage = make_error("storage_error", "ZIPを送信できませんでした。再試行してください。");
// 1,040 MiB is 1,090,519,040 bytes, the figure that the size cases further down lie on either side
// of.
const Error kTooLarge = make_error("archive_too_large", "ZIPファイルは1,040MiBまでです。");
const Error kCancelled = make_error("cancelled", "送受信をキャンセルしました。");
const std::string kConnect = "接続できませんでした。接続先・証明書・起動状態を確認してください。";

class Archive : public testing::SyncFixture {
protected:
    // With a world the request also names the latest version the sender expects, here "none";
    // without one the upload makes a new world. `world` is a view, so callers pass literals that
    // outlive the request.
    UploadRequest request(const fs::path& path, std::optional<std::string_view> world = std::nullopt) {
        return UploadRequest{path, "op-1", "版 1", world, world ? "none" : ""};
    }
    // The world has no versions yet, which goes with the "none" that request() sends.
    void add_world(const std::string& id) {
        service_.set_state(Json{{"details", Json{{id, Json{{"id", id}, {"name", "W"}, {"can_edit", true},
                                                           {"can_export", true}, {"versions", Json::array()}}}}}});
    }
    // An export job whose ZIP is `path`; its id.
    std::string job_for(const fs::path& path) {
        service_.set_state(Json{{"archives", Json{{"v1", path.string()}}}});
        auto job = send_api_request(client_, "POST", "/api/exports",
                                    Json{{"resource_id", "w1"}, {"version_id", "v1"}});
        // value() throws if the export was refused, so a test cannot go on with a made-up job id.
        return job.value()["id"].get<std::string>();
    }
    fs::path out() const { return dir_.path() / "out" / "world.zip"; }
    void SetUp() override {
        SyncFixture::SetUp();
        // A download does not create missing folders, so this one has to exist first; a later case
        // relies on that with a folder that is absent.
        fs::create_directories(dir_.path() / "out");
    }
};

// Follows the three-step upload: ask for a destination, post the file there, then import it by its
// upload id.
TEST_F(Archive, StorageUploadSendsTheFileAndTheImportNamesIt) {
    add_world("w1");
    const auto path = zip(300'000);
    auto answer = upload_world_archive(client_, request(path, "w1"), progress_);
    ASSERT_TRUE(answer.has_value()) << debug_text(answer.error());
    EXPECT_EQ((*answer)["world"]["id"], "w1");
    EXPECT_EQ((*answer)["operation_id"], "op-1");

    const auto destination = requests_to(service_, "POST", "/api/archive-uploads");
    ASSERT_EQ(destination.size(), 1u);
    // The size is announced before a byte of the file is sent, together with the world it is meant
    // for.
    EXPECT_EQ(Json::parse(destination[0]["body"].get<std::string>()), (Json{{"bytes", 300'000}, {"world_id", "w1"}}));

    const auto storage = requests_to(service_, "POST", "/storage/upload");
    ASSERT_EQ(storage.size(), 1u);
    // The destination's own fields come first and the file is the last part of the form.
    EXPECT_EQ(part_names(storage[0]), (std::vector<std::string>{"key", "policy", "file"}));
    // A recorded file part is its field name, its file name and its size in bytes.
    EXPECT_EQ(storage[0]["parts"][2], Json::array({"file", "world.zip", 300'000}));
    // No service header and no login go to a storage location, and lengths
    // are known.
    for (const char* name : {"accept", "cookie", "origin", "x-csrf-token", "transfer-encoding"}) {
        EXPECT_FALSE(header_of(storage[0], name)) << name;
    }
    EXPECT_TRUE(header_of(storage[0], "content-length"));
    EXPECT_EQ(testing::read_file_bytes(path).size(), 300'000u);

    const auto import = requests_to(service_, "POST", "/api/worlds/w1/imports/zip/sync");
    ASSERT_EQ(import.size(), 1u);
    // No file part here: upload_id stands for the bytes already stored, so they are not sent
    // twice.
    EXPECT_EQ(part_names(import[0]),
              (std::vector<std::string>{"operation_id", "name", "expected_latest_version_id", "upload_id"}));
    // The counterpart of the storage check above: requests to the service itself do carry the
    // login's token.
    EXPECT_TRUE(header_of(import[0], "x-csrf-token"));
    EXPECT_FALSE(header_of(import[0], "transfer-encoding"));
    // The snapshot reads as message, bytes, total and cancellable. In the saving phase the count
    // is back at 0, no total is known and a cancel is no longer possible.
    EXPECT_EQ(sync_progress_snapshot(*progress_),
              (SyncProgressSnapshot{"Webにバージョンを保存しています", 0, std::nullopt, false}));
}

TEST_F(Archive, WithoutDestinationsTheFileGoesInsideTheImport) {
    // A 404 here means that the service offers no destinations, and the upload falls back on a
    // single form with the file inside.
    service_.set_fault("POST /api/archive-uploads", Json{{"kind", "respond"}, {"status", 404}, {"body", "{}"}});
    // The empty file matters: it has no last byte whose reading could start the final phase, yet
    // the upload must still end as not cancellable.
    for (const std::size_t size : {std::size_t{0}, std::size_t{200'001}}) {
        auto progress = new_sync_progress();
        auto answer = upload_world_archive(client_, request(zip(size)), progress);
        ASSERT_TRUE(answer.has_value()) << debug_text(answer.error());
        EXPECT_FALSE(sync_progress_snapshot(*progress).cancellable) << size;
    }
    const auto imports = requests_to(service_, "POST", "/api/imports/zip/sync");
    ASSERT_EQ(imports.size(), 2u);
    // Entry 1 is the second upload, the one with 200,001 bytes; in this form the file takes the
    // place of the upload id.
    EXPECT_EQ(part_names(imports[1]), (std::vector<std::string>{"operation_id", "name", "file"}));
    EXPECT_EQ(imports[1]["parts"][2], Json::array({"file", "world.zip", 200'001}));
    EXPECT_TRUE(requests_to(service_, "POST", "/storage/").empty());
}

TEST_F(Archive, TheFinalPhaseBeginsWithTheReadOfTheLastByte) {
    const auto path = zip(10);
    const int fd = ::open(path.c_str(), O_RDONLY);
    MultipartForm form;
    // The last argument marks a form whose end is also the import, so that reading the file to its
    // end switches the phase.
    ASSERT_TRUE(add_zip_file_part(form, fd, 10, progress_, true).has_value());
    auto& reader = *form.parts.back().reader;
    char buffer[6];
    // Ten bytes through a buffer of six: the first read leaves four to go and is still
    // cancellable. The second brings the last byte, and the phase changes with that very read,
    // without waiting for another one that finds the end of the file.
    EXPECT_EQ(reader.read(buffer), std::optional<std::size_t>(6));
    EXPECT_EQ(sync_progress_snapshot(*progress_), (SyncProgressSnapshot{"Webに送信しています", 6, 10, true}));
    EXPECT_EQ(reader.read(buffer), std::optional<std::size_t>(4));
    EXPECT_EQ(sync_progress_snapshot(*progress_),
              (SyncProgressSnapshot{"Webにバージョンを保存しています", 0, std::nullopt, false}));

    // Without the final flag a cancel stops the next read.
    auto other = new_sync_progress();
    MultipartForm storage;
    ASSERT_TRUE(add_zip_file_part(storage, ::open(path.c_str(), O_RDONLY), 10, other, false).has_value());
    request_sync_cancel(*other);
    // A cancelled reader gives no value at all, which differs from a count of 0 bytes.
    EXPECT_EQ(storage.parts.back().reader->read(buffer), std::nullopt);
}

TEST_F(Archive, DestinationAnswersThatAreRefused) {
    // The cases cover a field value that is not a string, a missing id, an address that is not a
    // string, fields in an array, an answer that is not an object, plain http to a foreign host,
    // and a scheme other than http or https.
    const std::string cases[] = {
        R"({"upload_url":"/storage/upload","id":"u","fields":{"a":1}})",
        R"({"upload_url":"/storage/upload","fields":{}})",
        R"({"upload_url":7,"id":"u","fields":{}})",
        R"({"upload_url":"/storage/upload","id":"u","fields":[]})",
        R"([])",
        R"({"upload_url":"http://example.test/storage","id":"u","fields":{}})",
        R"({"upload_url":"ftp://127.0.0.1/x","id":"u","fields":{}})",
    };
    for (const auto& body : cases) {
        service_.set_fault("POST /api/archive-uploads", Json{{"kind", "respond"}, {"status", 200}, {"body", body}});
        EXPECT_EQ(upload_world_archive(client_, request(zip(100)), progress_), std::unexpected(kTarget)) << body;
    }
    // A 200 with an unusable answer ends the upload. It must not be taken for the 404 that leads
    // to the file being sent inside the import.
    EXPECT_TRUE(requests_to(service_, "POST", "/storage/").empty());
    EXPECT_TRUE(requests_to(service_, "POST", "/api/imports/").empty());
}

TEST(TransferUrl, Rules) {
    struct Case {
        std::string endpoint, location;
        std::optional<std::string> href;
    };
    // A relative location is resolved against the endpoint. Plain http is accepted for the
    // endpoint's own origin alone, where the port counts: 8001 is refused for an endpoint on 8000.
    // An https location may be on another host, but an https endpoint is never led back to http.
    // User info, a password alone, a fragment and other schemes are refused.
    const Case cases[] = {
        {"http://127.0.0.1:8000", "/storage/up?x=1", "http://127.0.0.1:8000/storage/up?x=1"},
        {"http://127.0.0.1:8000", "http://127.0.0.1:8000/s", "http://127.0.0.1:8000/s"},
        {"http://127.0.0.1:8000", "http://127.0.0.1:8001/s", std::nullopt},
        {"https://tessil.example", "http://tessil.example/s", std::nullopt},
        {"https://tessil.example", "https://storage.example/b/k", "https://storage.example/b/k"},
        {"https://tessil.example", "https://user@storage.example/b", std::nullopt},
        {"https://tessil.example", "https://:pw@storage.example/b", std::nullopt},
        {"https://tessil.example", "https://storage.example/b#f", std::nullopt},
        {"https://tessil.example", "ftp://storage.example/b", std::nullopt},
        {"https://tessil.example", "javascript:alert(1)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = resolve_transfer_url(c.endpoint, c.location);
        if (c.href) {
            ASSERT_TRUE(url.has_value()) << c.location;
            EXPECT_EQ(url->href(), *c.href);
        } else {
            EXPECT_EQ(url, std::unexpected(kTarget)) << c.location;
        }
    }
}

TEST_F(Archive, StorageRefusalStopsBeforeTheImport) {
    // "other" sends the client to the second listener, whose different port makes it another
    // origin.
    service_.set_state(Json{{"upload_location", "other"}});
    // Plain http on another origin is refused before anything is sent.
    EXPECT_EQ(upload_world_archive(client_, request(zip(100)), progress_), std::unexpected(kTarget));
    service_.set_state(Json{{"upload_location", "relative"}});
    service_.set_fault("POST /storage/upload", Json{{"kind", "respond"}, {"status", 403}, {"body", ""}});
    // The storage location's 403 is not passed on: the expected error carries no status.
    EXPECT_EQ(upload_world_archive(client_, request(zip(100)), progress_), std::unexpected(kStorage));
    EXPECT_TRUE(requests_to(service_, "POST", "/api/imports/").empty());
}

TEST_F(Archive, ImportFailures) {
    const std::string unconfirmed =
        "応答を確認できませんでした。操作が保存済みの可能性があるため、結果を取得してから再試行してください。";
    // The connection drops after the whole form has arrived, so the client cannot know whether the
    // version was saved. The message therefore tells the user to look at the result before trying
    // again, unlike the plain connection error.
    service_.set_fault("POST /api/imports/zip/sync", Json{{"kind", "close_after_body"}});
    auto dropped = upload_world_archive(client_, request(zip(1000)), progress_);
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error(), make_error("network_error", unconfirmed));
    service_.set_fault("POST /api/imports/zip/sync",
                       Json{{"kind", "respond"}, {"status", 503}, {"body", R"({"error":{"code":"busy"}})"}});
    auto busy = upload_world_archive(client_, request(zip(1000)), new_sync_progress());
    ASSERT_FALSE(busy.has_value());
    // The code comes from the service's JSON answer and the status from the response itself. The
    // message is not compared, as the answer supplies none.
    EXPECT_EQ(busy.error().code, "busy");
    EXPECT_EQ(busy.error().status, std::optional<std::uint16_t>(503));
    // A file that cannot be opened is reported as a local I/O error, not as a network failure.
    EXPECT_EQ(upload_world_archive(client_, request(dir_.path() / "missing.zip"), progress_),
              std::unexpected(wrap_io_error()));
}

TEST_F(Archive, CancelStopsAnUploadInFlightButNotOnceTheServiceStores) {
    // The service stops reading after 100,000 of about 4,000,000 bytes, so the upload is still
    // under way when the cancel comes.
    service_.set_fault("POST /storage/upload", Json{{"kind", "hold_body"}, {"at", 100'000}});
    std::expected<Json, Error> result;
    // `result` is written by this thread and may be read only after the join.
    std::thread sender([&] { result = upload_world_archive(client_, request(zip(4'000'000)), progress_); });
    // However the test leaves, the held transfer is let go and its thread joined.
    auto join_sender = finally([&] {
        // Destroying a thread that is still joinable ends the whole process, so early returns need
        // this. The release comes before the join, or the join would wait for a transfer that is
        // being held.
        if (!sender.joinable()) return;
        service_.release();
        sender.join();
    });
    ASSERT_TRUE(testing::eventually([&] { return sync_progress_snapshot(*progress_).bytes >= 100'000; }));
    const auto during = sync_progress_snapshot(*progress_);
    EXPECT_EQ(during.message, "Webに送信しています");
    EXPECT_EQ(during.total, std::optional<std::uint64_t>(4'000'000));
    EXPECT_TRUE(during.cancellable);
    // Cancel first, then release: in the other order the rest of the file could get through before
    // the cancel is seen.
    request_sync_cancel(*progress_);
    service_.release();
    sender.join();
    EXPECT_EQ(result, std::unexpected(kCancelled));
    EXPECT_TRUE(requests_to(service_, "POST", "/api/imports/").empty());

    // The service is done with the cancelled upload (it records a request
    // once its body has ended) before the next part starts afresh.
    ASSERT_TRUE(testing::eventually([&] { return requests_to(service_, "POST", "/storage/upload").size() == 1; }));

    // After the file is stored the cancel is dropped and the import answers.
    service_.reset();
    // The reset also cleared the recorded requests, so the single storage upload awaited below is
    // the new one. The import is now held almost at its start.
    service_.set_fault("POST /api/imports/zip/sync", Json{{"kind", "hold_body"}, {"at", 10}});
    auto progress = new_sync_progress();
    std::thread importer([&] { result = upload_world_archive(client_, request(zip(5000)), progress); });
    auto join_importer = finally([&] {
        if (!importer.joinable()) return;
        service_.release();
        importer.join();
    });
    ASSERT_TRUE(testing::eventually([&] { return requests_to(service_, "POST", "/storage/upload").size() == 1; }));
    // The storage request is recorded a moment before the import enters its final phase. A cancel
    // in between would still take effect, so the test waits for the flag as well.
    ASSERT_TRUE(testing::eventually([&] { return !sync_progress_snapshot(*progress).cancellable; }));
    request_sync_cancel(*progress);
    service_.release();
    importer.join();
    // The cancel came too late to count: the caller gets the real outcome of an import that the
    // service may already have saved.
    ASSERT_TRUE(result.has_value()) << debug_text(result.error());
}

TEST_F(Archive, DownloadDirectAndThroughOneRedirect) {
    const auto source = zip(700'000, 3);
    for (const char* mode : {"direct", "redirect"}) {
        service_.set_state(Json{{"download", mode}});
        const auto job = job_for(source);
        // Removed in each round, so the content and mode checked below belong to a newly created
        // file.
        fs::remove(out());
        auto progress = new_sync_progress();
        ASSERT_TRUE(download_world_archive(client_, job, out(), *progress).has_value()) << mode;
        EXPECT_EQ(testing::read_file_bytes(out()), testing::read_file_bytes(source)) << mode;
        // Unlike an upload, a finished download stays cancellable and keeps its full count, since
        // nothing is being saved on the service.
        EXPECT_EQ(sync_progress_snapshot(*progress), (SyncProgressSnapshot{"Webから受信しています", 700'000, 700'000, true}));
        struct stat st{};
        ::stat(out().c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const auto storage = requests_to(service_, "GET", "/storage/download/");
    // Two downloads but one storage request: the direct one gets its bytes from the job route
    // itself.
    ASSERT_EQ(storage.size(), 1u);
    for (const char* name : {"accept", "cookie", "origin", "x-csrf-token"}) {
        EXPECT_FALSE(header_of(storage[0], name)) << name;
    }
    // The service's own route keeps its headers.
    const auto asked = requests_to(service_, "GET", "/api/jobs/");
    ASSERT_EQ(asked.size(), 2u);
    // Entry 1 is the request that was answered with the redirect, so the headers are dropped only
    // for the hop to storage.
    EXPECT_EQ(header_of(asked[1], "accept"), std::optional<std::string>("application/json"));
    // Plain http to another origin is not followed.
    service_.set_state(Json{{"download", "redirect_other"}});
    fs::remove(out());
    // The redirect leads to the second listener, another origin over plain http. It is refused
    // before the target file is created.
    EXPECT_EQ(download_world_archive(client_, job_for(source), out(), *progress_), std::unexpected(kTarget));
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(Archive, DownloadAnswersThatAreNotTheZip) {
    const auto source = zip(1000);
    struct Case {
        Json fault;
        // True when the fault sits on the storage route, behind a good redirect from the service;
        // false when the service's download route itself fails.
        bool on_storage;
        Error error;
        // Whether a file is at the target after the failure. It is created once the response head
        // has been accepted, so a body that breaks off leaves a partial file behind.
        bool file_created;
    };
    const auto failed = [](std::uint16_t status) {
        return make_error("download_failed", "ZIPを取得できませんでした。権限と通信環境を確認してください。", status);
    };
    // Only a 307 from the service is followed: a 302 is a failure, and so is a second 307, sent by
    // the storage location. A 307 without a Location, or with one outside ASCII, has no usable
    // target. A declared length of 1,090,519,041 bytes is refused from the header alone, while
    // 1,090,519,040 is exactly the limit, so that case gets as far as the body and ends as a
    // connection error.
    const Case cases[] = {
        {Json{{"kind", "respond"}, {"status", 302}, {"headers", testing::header_list({{"Location", "/storage/x"}})}},
         false, failed(302), false},
        {Json{{"kind", "respond"}, {"status", 307}, {"headers", testing::header_list({{"Location", "/storage/x"}})}},
         true, failed(307), false},
        {Json{{"kind", "respond"}, {"status", 307}}, false, kTarget, false},
        {Json{{"kind", "respond"}, {"status", 307}, {"headers", testing::header_list({{"Location", "/st\xc3\xa9"}})}},
         false, kTarget, false},
        {Json{{"kind", "respond"}, {"status", 403}, {"body", "{}"}}, false, failed(403), false},
        {Json{{"kind", "oversize_length"}, {"length", 1'090'519'041}}, false, kTooLarge, false},
        {Json{{"kind", "oversize_length"}, {"length", 1'090'519'040}}, false, make_error("network_error", kConnect), true},
        {Json{{"kind", "close_mid_body"}, {"length", 5000}, {"send", 100}}, false, make_error("network_error", kConnect), true},
    };
    for (const auto& c : cases) {
        // Also drops the state and fault of the previous case, which is why the download mode and
        // the job are set up again below.
        service_.reset();
        service_.set_state(Json{{"download", c.on_storage ? "redirect" : "direct"}});
        // The job comes before the fault because its id is part of the faulty route.
        const auto job = job_for(source);
        const std::string route = c.on_storage ? "GET /storage/download/" + job : "GET /api/jobs/" + job + "/download";
        service_.set_fault(route, c.fault);
        fs::remove(out());
        EXPECT_EQ(download_world_archive(client_, job, out(), *progress_), std::unexpected(c.error)) << c.fault.dump();
        EXPECT_EQ(fs::exists(out()), c.file_created) << c.fault.dump();
    }
    EXPECT_EQ(download_world_archive(client_, job_for(source), dir_.path() / "no" / "world.zip", *progress_),
              std::unexpected(wrap_io_error()));
}

TEST_F(Archive, AStreamWithoutALengthStopsAtTheLimit) {
    const auto job = job_for(zip(10));
    // The stream is 131,072 bytes longer than the limit and declares no length, so the client has
    // to count as it receives.
    service_.set_fault("GET /api/jobs/" + job + "/download", Json{{"kind", "oversize_stream"}, {"size", 1'090'650'112}});
    EXPECT_EQ(download_world_archive(client_, job, out(), *progress_), std::unexpected(kTooLarge));
    // Nothing past the limit was written.
    EXPECT_LE(fs::file_size(out()), 1'090'519'040u);
    // The lower bound shows that the transfer ran up to the limit, less two blocks of 131,072
    // bytes at most, and was not refused early. The file therefore takes over 1 GB of temporary
    // space while the test runs.
    EXPECT_GT(fs::file_size(out()), 1'090'519'040u - 131'072u * 2);
}

TEST_F(Archive, CancelStopsADownload) {
    const auto job = job_for(zip(3'000'000));
    // Held after 500,000 of 3,000,000 bytes, so the cancel meets a download that has begun and
    // cannot finish by itself.
    service_.set_fault("GET /api/jobs/" + job + "/download", Json{{"kind", "hold_download"}, {"at", 500'000}});
    std::expected<void, Error> result;
    std::thread receiver([&] { result = download_world_archive(client_, job, out(), *progress_); });
    auto join_receiver = finally([&] {
        if (!receiver.joinable()) return;
        service_.release();
        receiver.join();
    });
    ASSERT_TRUE(testing::eventually([&] { return sync_progress_snapshot(*progress_).bytes >= 500'000; }));
    request_sync_cancel(*progress_);
    // As in the upload test, the cancel is set before the held bytes may flow again.
    service_.release();
    receiver.join();
    EXPECT_EQ(result, std::unexpected(kCancelled));
}

// A peer that stops reading or answering holds a transfer until its time
// limit; a cancel must end it at once all the same.
TEST_F(Archive, CancelEndsAStalledTransfer) {
    // Long enough that only the cancel can have ended a transfer in time.
    SyncTiming timing = clock_.timing();
    timing.transfer_timeout = std::chrono::milliseconds(120'000);
    set_sync_timing_for_testing(timing);
    // Far below both the 120-second transfer limit and the 100-second stall, so a transfer that
    // ends within it was ended by the cancel.
    constexpr auto kAnsweredWithin = std::chrono::seconds(5);
    struct Case {
        const char* name;
        const char* download;      // null: an upload
        std::string route_prefix;  // the stalled route, before the job id
        Json fault;
        std::uint64_t stalled_at;  // bytes moved once the peer stalls
    };
    const Case cases[] = {
        // Every byte of the form is handed over, and the storage location
        // neither reads it nor answers.
        {"upload", nullptr, "POST /storage/upload", Json{{"kind", "hold_body"}, {"at", 1}}, 20'000},
        {"download head", "direct", "GET /api/jobs/", Json{{"kind", "stall"}, {"seconds", 100}}, 0},
        {"download body", "direct", "GET /api/jobs/", Json{{"kind", "hold_download"}, {"at", 500'000}}, 500'000},
        {"storage download body", "redirect", "GET /storage/download/",
         Json{{"kind", "hold_download"}, {"at", 500'000}}, 500'000},
    };
    const auto source = zip(3'000'000, 5);
    const auto sent = zip(20'000);
    for (const auto& c : cases) {
        service_.reset();
        auto progress = new_sync_progress();
        // Declared before the guard below, so the guard runs first. The future of std::async waits
        // in its destructor, which would hang on a peer that is still held.
        std::future<std::expected<void, Error>> transfer;
        if (c.download == nullptr) {
            service_.set_fault(c.route_prefix, c.fault);
            transfer = std::async(std::launch::async, [&] {
                auto answer = upload_world_archive(client_, request(sent), progress);
                // Drops the answer's JSON, so that uploads and downloads can share one future
                // type.
                return answer ? std::expected<void, Error>() : std::unexpected(answer.error());
            });
        } else {
            service_.set_state(Json{{"download", c.download}});
            const auto job = job_for(source);
            const bool on_api = c.route_prefix == "GET /api/jobs/";
            // The service's route ends in "/download" after the job id; the storage route ends
            // with the id itself.
            service_.set_fault(c.route_prefix + job + (on_api ? "/download" : ""), c.fault);
            fs::remove(out());
            // The job id is copied: the transfer outlives this block.
            transfer = std::async(std::launch::async,
                                  [&, job] { return download_world_archive(client_, job, out(), *progress); });
        }
        // However the case ends, the held peer is let go before the next.
        auto let_go = finally([&] {
            service_.release();
            // get() leaves the future without a state, and waiting on it then would be undefined;
            // valid() is false in that case.
            if (transfer.valid()) transfer.wait();
        });
        ASSERT_TRUE(testing::eventually([&] {
            const auto now = sync_progress_snapshot(*progress);
            // The message is checked along with the count because the case that stalls before the
            // response head expects 0 bytes, which is true from the start. Only that case may
            // still be in the earlier phase.
            const bool moving = now.message == "Webに送信しています" || now.message == "Webから受信しています" ||
                                (c.stalled_at == 0 && now.message == "ZIPを取得しています");
            return moving && now.bytes >= c.stalled_at;
        })) << c.name;
        // The peer has stalled: nothing more moves.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        request_sync_cancel(*progress);
        // The peer has not been released, unlike in the cancel tests above: the transfer must end
        // while it is still held. A failed ASSERT returns here, before get() could block.
        ASSERT_EQ(transfer.wait_for(kAnsweredWithin), std::future_status::ready) << c.name;
        EXPECT_EQ(transfer.get(), std::unexpected(kCancelled)) << c.name;
    }
}

TEST(SyncTempFolder, PrivateAndRemovedWithItsContent) {
    testing::TempDir dir;
    // Declared outside the inner block, so the path can still be checked once the folder object is
    // gone.
    fs::path made;
    {
        auto folder = SyncTempFolder::create(dir.path()).value();
        made = folder.path();
        const auto name = made.filename().string();
        // Ten characters: ".tmp" and six letters or digits.
        EXPECT_EQ(name.size(), 10u);
        EXPECT_TRUE(name.starts_with(".tmp"));
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        EXPECT_TRUE(std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
        struct stat st{};
        ::stat(made.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Nested folders and a ZIP are left inside, so the removal has to be recursive.
        fs::create_directories(made / "project" / "assets");
        std::ofstream(folder.zip_path()) << "zip";
    }
    EXPECT_FALSE(fs::exists(made));
    // The parent folder must exist already; it is not created on the way.
    EXPECT_EQ(SyncTempFolder::create(dir.path() / "missing").error(), wrap_io_error());
}

}  // namespace
}  // namespace corvalen::authoring

namespace corvalen::authoring {
namespace {

// The resident set of this process in KiB: now, and its peak.
std::pair<long, long> resident_kib() {
    // Linux reports these lines as a name, padding, a number and "kB". Both names with their colon
    // are six characters long, and stol skips the padding and stops at the unit. A missing line
    // leaves its value at 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    long rss = 0;
    long peak = 0;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
        if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
    }
    return {rss, peak};
}

// A 512 MiB ZIP goes up and comes down in a child whose peak resident set
// grows by far less than the file: it is streamed in blocks both ways.
TEST_F(Archive, A512MiBTransferIsStreamedBothWays) {
    constexpr std::uint64_t kSize = 512ull << 20;
    const auto big = dir_.path() / "big.zip";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length without writing any data; the file reads back as 536,870,912 zero bytes.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
        ::close(fd);
    }
    // Sends the upload down the path with the file inside the import, where the discarding route
    // counts what it receives.
    service_.set_fault("POST /api/archive-uploads", Json{{"kind", "respond"}, {"status", 404}, {"body", "{}"}});
    service_.set_fault("POST /api/imports/zip/sync", Json{{"kind", "discard_body"}});
    // Prepared before the fork, together with the faults, so that the child has nothing to do but
    // the two transfers it measures.
    const auto job = job_for(big);
    // The peak of a process never goes down, so memory used by earlier tests in this one could
    // hide the growth that is to be measured.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only plain checks here: the child reports through its exit code.
        const long start = resident_kib().first;
        auto up = upload_world_archive(client_, request(big), new_sync_progress());
        // The whole form: the file and a few hundred bytes of parts.
        if (!up || (*up)["received"].get<std::uint64_t>() < kSize ||
            (*up)["received"].get<std::uint64_t>() > kSize + 1024) {
            // The child holds copies of the fixture's objects. A normal return would run their
            // destructors, which would remove the folder and stop the service that the parent
            // still uses, so every way out goes through _exit.
            _exit(2);
        }
        auto progress = new_sync_progress();
        if (!download_world_archive(client_, job, out(), *progress)) _exit(3);
        // A transfer cut short could pass the memory check without having moved the data, so the
        // size is compared first.
        if (fs::file_size(out()) != kSize) _exit(4);
        const long growth = resident_kib().second - start;
        // The values are in KiB, so the bound is 32 MiB, a sixteenth of the file. Holding the
        // whole ZIP in memory in either direction would exceed it by far.
        _exit(growth < 32 * 1024 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child exited by itself and was not ended by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: upload, 3: download, 4: size, 5: peak memory";
}

}  // namespace
}  // namespace corvalen::authoring

namespace corvalen::authoring {
namespace {

// Over https a storage location on another host is taken, and so is a
// download redirected there; neither receives the login.
TEST(ArchiveOverTls, StorageOnAnotherHost) {
    const auto& ca = testing::system_test_ca();
    set_default_ca_bundle_for_testing(ca.ca_pem);
    // Clears extra roots that the outer environment may name, so the result depends on the test CA
    // alone. The old value returns when the test ends.
    testing::ScopedEnv no_extra("CORVALEN_CA_CERTS", std::nullopt);
    testing::TempDir dir;
    FakeWebService service(&ca);
    ASSERT_TRUE(service.running());
    auto client = build_client_for_endpoint(service.endpoint(), false).value();
    // Without a login the missing cookie on the storage request would prove nothing.
    ASSERT_TRUE(web_login(client, "author@example.test", "correct horse").has_value());
    const auto zip = dir.path() / "world.zip";
    testing::write_random_file(zip, 70'000);
    // Both directions now use the second listener. Over plain http the same two settings are
    // refused; here they pass because the other origin is https.
    service.set_state(Json{{"upload_location", "other"}, {"download", "redirect_other"},
                           {"archives", Json{{"v1", zip.string()}}}});

    auto answer = upload_world_archive(client, UploadRequest{zip, "op-tls", "版", std::nullopt, ""}, new_sync_progress());
    ASSERT_TRUE(answer.has_value()) << debug_text(answer.error());
    const auto storage = requests_to(service, "POST", "/storage/upload");
    ASSERT_EQ(storage.size(), 1u);
    // "https://localhost:M" of the second listener.
    EXPECT_EQ(header_of(storage[0], "host"), service.other_endpoint().substr(std::string_view("https://").size()));
    EXPECT_FALSE(header_of(storage[0], "cookie"));

    auto job = send_api_request(client, "POST", "/api/exports", Json{{"resource_id", "w1"}, {"version_id", "v1"}});
    auto progress = new_sync_progress();
    const auto out = dir.path() / "down.zip";
    ASSERT_TRUE(download_world_archive(client, job.value()["id"].get<std::string>(), out, *progress).has_value());
    // The bytes match after the redirect to the other listener, so that hop was made over TLS with
    // the same test CA.
    EXPECT_EQ(testing::read_file_bytes(out), testing::read_file_bytes(zip));
    set_default_ca_bundle_for_testing(std::nullopt);
}

}  // namespace
}  // namespace corvalen::authoring
