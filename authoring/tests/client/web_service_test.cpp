// The client against the fake web service on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "corvalen/authoring/client.h"
#include "corvalen/authoring/login.h"
#include "support/fake_service.h"

namespace corvalen::authoring {
namespace {

using namespace std::chrono_literals;
using testing::FakeWebService;
using testing::ScopedEnv;
using testing::TempDir;

const char* kEmail = "author@example.test";
const char* kPassword = "correct horse";
const std::string kGetFailure = "接続できませんでした。接続先・証明書・起動状態を確認してください。";
const std::string kUnconfirmed =
    "応答を確認できませんでした。操作が保存済みの可能性があるため、結果を取得してから再試行してください。";

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class WebService : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service_.running()); }

    WebClient logged_in() {
        auto client = build_client_for_endpoint(service_.endpoint(), false).value();
        EXPECT_TRUE(web_login(client, kEmail, kPassword).has_value());
        return client;
    }

    ScopedEnv no_extra_{"CORVALEN_CA_CERTS", std::nullopt};
    FakeWebService service_;
};

TEST_F(WebService, LoginStoresTheFileThatAnotherProcessReads) {
    auto client = build_client_for_endpoint(service_.endpoint(), false).value();
    auto user = web_login(client, kEmail, kPassword);
    ASSERT_TRUE(user.has_value()) << debug_text(user.error());
    EXPECT_EQ(to_compact_json(*user), R"({"display_name":"作者","guest":false,"id":"u1"})");
    EXPECT_TRUE(client.config.cookie.starts_with("tessil_session_http="));
    EXPECT_EQ(client.config.cookie.find(';'), std::string::npos);
    EXPECT_FALSE(client.config.csrfToken.empty());

    TempDir dir;
    const auto file = dir.path() / "conf" / "corvalen" / "authoring.json";
    ASSERT_TRUE(save_login_config(client.config, file).has_value());
    EXPECT_EQ(read_all(file), R"({"endpoint":")" + service_.endpoint() + R"(","cookie":")" + client.config.cookie +
                                  R"(","csrfToken":")" + client.config.csrfToken +
                                  R"(","allowCreate":false,"allowInsecure":false})" + "\n");
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Another process reads the login back and uses it.
    const pid_t child = fork();
    if (child == 0) {
        auto config = load_login_config(file);
        if (!config || *config != client.config) _exit(1);
        auto again = build_web_client(*config);
        if (!again) _exit(2);
        auto me = send_api_request(*again, "GET", "/api/auth/me");
        _exit(me && (*me)["user"]["id"] == "u1" ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WebService, RequestsCarryTheirHeadersAndNothingElse) {
    auto client = logged_in();
    service_.reset();
    service_.set_fault("POST /api/echo", Json{{"kind", "respond"}, {"status", 200}, {"body", "{}"}});
    ASSERT_TRUE(send_api_request(client, "GET", "/api/auth/me").has_value());
    ASSERT_TRUE(send_api_request(client, "POST", "/api/echo", Json{{"b", 1}, {"a", "x"}}).has_value());
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto headers = [&](std::size_t i) {
        std::map<std::string, std::string> out;
        for (const auto& h : requests[i]["headers"]) out[h[0].get<std::string>()] = h[1].get<std::string>();
        return out;
    };
    const auto get = headers(0);
    EXPECT_EQ(get.at("Accept"), "application/json");
    EXPECT_EQ(get.at("Origin"), service_.endpoint());
    EXPECT_EQ(get.at("Cookie"), client.config.cookie);
    EXPECT_FALSE(get.contains("X-CSRF-Token"));
    EXPECT_FALSE(get.contains("User-Agent"));
    const auto post = headers(1);
    EXPECT_EQ(post.at("X-CSRF-Token"), client.config.csrfToken);
    EXPECT_EQ(post.at("Content-Type"), "application/json");
    EXPECT_FALSE(post.contains("Expect"));
    EXPECT_EQ(requests[1]["body"], R"({"a":"x","b":1})");
}

TEST_F(WebService, EachFaultGivesItsError) {
    const auto client = logged_in();
    // The stalls give up after a short time limit; the service would answer
    // much later, so a loaded machine cannot turn a stall into an answer,
    // and the other faults keep the usual limit however slowly they stream.
    auto hurried = client;
    hurried.timeout = 1s;
    struct Case {
        const char* name;
        Json fault;
        std::expected<Json, Error> expected;
    };
    const std::string other = "APIが操作を受け付けませんでした。入力と接続先の仕様を確認してください。";
    const Case cases[] = {
        {"stall", Json{{"kind", "stall"}, {"seconds", 60}}, std::unexpected(make_error("network_error", kGetFailure))},
        {"closed mid-body", Json{{"kind", "close_mid_body"}, {"length", 1000}, {"send", 10}},
         std::unexpected(make_error("network_error", kGetFailure))},
        {"redirect",
         Json{{"kind", "respond"}, {"status", 302}, {"headers", testing::header_list({{"Location", "/api/other"}})}, {"body", "{}"}},
         std::unexpected(make_error("network_error", kGetFailure))},
        {"404 with code",
         Json{{"kind", "respond"}, {"status", 404}, {"body", R"({"error":{"code":"gone","message":"x"}})"}},
         std::unexpected(make_error("gone", "指定した資源が見つかりません。", 404))},
        {"500 without body", Json{{"kind", "respond"}, {"status", 500}, {"body", ""}},
         std::unexpected(make_error("request_failed", other, 500))},
        {"html", Json{{"kind", "respond"}, {"status", 502}, {"headers", testing::header_list({{"Content-Type", "text/html"}})},
                      {"body", "<html><body>Bad gateway</body></html>"}},
         std::unexpected(non_json_response_error(502))},
        {"bad json", Json{{"kind", "respond"}, {"status", 200}, {"body", "[1,2"}},
         std::unexpected(non_json_response_error(200))},
        {"wrong content type", Json{{"kind", "respond"}, {"status", 200}, {"headers", testing::header_list({{"Content-Type", "text/plain"}})},
                                    {"body", "[1]"}},
         Json::array({1})},
        {"empty 204", Json{{"kind", "respond"}, {"status", 204}, {"body", ""}}, Json(nullptr)},
        {"announced too large", Json{{"kind", "oversize_length"}, {"length", kMaxResponseBodyBytes + 1}},
         std::unexpected(make_error("response_too_large", "APIの応答が大きすぎます。", 200))},
        {"streamed too large", Json{{"kind", "oversize_stream"}, {"size", kMaxResponseBodyBytes + 1}},
         std::unexpected(make_error("response_too_large", "APIの応答が大きすぎます。", 200))},
    };
    for (const auto& c : cases) {
        service_.set_fault("GET /api/worlds", c.fault);
        const bool stall = c.fault["kind"] == "stall";
        EXPECT_EQ(send_api_request(stall ? hurried : client, "GET", "/api/worlds"), c.expected) << c.name;
    }
    service_.set_fault("POST /api/worlds", Json{{"kind", "stall"}, {"seconds", 60}});
    EXPECT_EQ(send_api_request(hurried, "POST", "/api/worlds", Json::object()).error(),
              make_error("network_error", kUnconfirmed));
    service_.set_fault("POST /api/worlds", Json{{"kind", "respond"}, {"status", 307}, {"body", ""}});
    EXPECT_EQ(send_api_request(client, "POST", "/api/worlds", Json::object()).error(),
              make_error("network_error", kUnconfirmed));
}

TEST_F(WebService, TheLargestBodyIsAcceptedWithOrWithoutALength) {
    auto client = logged_in();
    for (bool with_length : {true, false}) {
        service_.set_fault("GET /api/worlds",
                           Json{{"kind", "json_of_size"}, {"size", kMaxResponseBodyBytes}, {"with_length", with_length}});
        auto list = send_api_request(client, "GET", "/api/worlds");
        ASSERT_TRUE(list.has_value()) << with_length << " " << debug_text(list.error());
        EXPECT_TRUE(list->is_array());
        EXPECT_GT(list->size(), 1000u);
    }
}

TEST_F(WebService, NothingIsSentToAClosedPort) {
    auto client = build_client_for_endpoint("http://127.0.0.1:1", false).value();
    EXPECT_EQ(send_api_request(client, "GET", "/api/auth/me").error(), make_error("network_error", kGetFailure));
}

// Captures what is written to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        dup2(fileno(file_), 2);
    }
    std::string finish() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::rewind(file_);
        std::string out;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        std::fclose(file_);
        return out;
    }

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

TEST_F(WebService, AFailedLoginShowsNoSecret) {
    auto client = logged_in();
    const auto before = client.config;
    const std::string cookie_value(*parse_session_cookie(before.cookie, before.endpoint));
    StderrCapture capture;
    auto wrong = web_login(client, kEmail, "wrong password");
    EXPECT_EQ(wrong.error(),
              make_error("invalid_credentials", "ログインの有効期限が切れています。CLIでログインし直してください。", 401));
    std::vector<Error> errors = {wrong.error()};
    // The service puts each secret into its error code: the address and the
    // password of this login, the stored session value and token, and the
    // new session value it sets.
    const std::string email = "author_example_test";
    const std::string password = "hunter2";
    const std::string new_session = "freshsession42";
    for (const std::string& secret : {email, password, new_session, cookie_value, before.csrfToken}) {
        service_.set_fault(
            "POST /api/auth/login",
            Json{{"kind", "respond"},
                 {"status", 401},
                 {"headers", testing::header_list({{"Set-Cookie", "tessil_session_http=" + new_session}})},
                 {"body", to_compact_json(Json{{"error", {{"code", "bad_" + secret + "_x"}, {"message", secret}}}})}});
        auto failed = web_login(client, email, password);
        ASSERT_FALSE(failed.has_value());
        errors.push_back(failed.error());
    }
    const std::string err = capture.finish();
    for (std::size_t i = 1; i < errors.size(); ++i) {
        // A secret made of code characters is caught by the secret guard; one
        // with other characters by the charset rule. Either way it is gone.
        EXPECT_EQ(errors[i], make_error("request_failed",
                                        "ログインの有効期限が切れています。CLIでログインし直してください。", 401));
    }
    for (const auto& e : errors) {
        for (const auto& text : {error_text(e), debug_text(e)}) {
            for (const std::string& secret : {std::string(kEmail), email, std::string(kPassword), password, cookie_value,
                                              before.csrfToken, new_session}) {
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
            }
        }
    }
    for (const std::string& secret : {std::string(kPassword), password, cookie_value, before.csrfToken, new_session}) {
        EXPECT_EQ(err.find(secret), std::string::npos);
    }
    EXPECT_EQ(client.config, before);
}

TEST_F(WebService, LoginAnswersWithoutUsableCredentials) {
    auto base = build_client_for_endpoint(service_.endpoint(), false).value();
    const std::string good_body = R"({"csrf_token":"t-1","user":{"id":"u9","display_name":"名"}})";
    struct Case {
        const char* name;
        Json headers;
        std::string body;
        std::optional<std::string> cookie;  // none: invalid_auth
    };
    const Case cases[] = {
        {"second cookie is the session", testing::header_list({{"Set-Cookie", "other=1; Path=/"}, {"Set-Cookie", "tessil_session=v2; Secure"}}),
         good_body, "tessil_session=v2"},
        {"http cookie on http", testing::header_list({{"Set-Cookie", "tessil_session_http=v3"}}), good_body, "tessil_session_http=v3"},
        {"no cookie", Json::array(), good_body, std::nullopt},
        {"bad cookie value", testing::header_list({{"Set-Cookie", "tessil_session=a=b"}}), good_body, std::nullopt},
        {"empty token", testing::header_list({{"Set-Cookie", "tessil_session=v"}}), R"({"csrf_token":"","user":{"id":"u","display_name":"d"}})",
         std::nullopt},
        {"no display name", testing::header_list({{"Set-Cookie", "tessil_session=v"}}), R"({"csrf_token":"t","user":{"id":"u"}})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        service_.set_fault("POST /api/auth/login",
                           Json{{"kind", "respond"}, {"status", 200}, {"headers", c.headers}, {"body", c.body}});
        auto client = base;
        auto user = web_login(client, kEmail, kPassword);
        if (c.cookie) {
            ASSERT_TRUE(user.has_value()) << c.name;
            EXPECT_EQ(client.config.cookie, *c.cookie) << c.name;
            EXPECT_EQ(client.config.csrfToken, "t-1");
            EXPECT_EQ(to_compact_json(*user), R"({"display_name":"名","guest":false,"id":"u9"})");
        } else {
            EXPECT_EQ(user.error(), make_error("invalid_auth", "ログイン応答に必要な認証情報がありません。")) << c.name;
            EXPECT_EQ(client.config, base.config);
        }
    }
}

TEST_F(WebService, AccountCheck) {
    auto progress = new_sync_progress();
    const Error required = make_error("login_required", "Web版にログインしてください。");
    EXPECT_EQ(check_web_account(std::nullopt, progress).error(), required);
    auto client = logged_in();
    auto account = check_web_account(client, progress);
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->user_id, "u1");
    EXPECT_FALSE(account->scope.has_value());
    for (const char* user : {R"({"id":"u2","guest":true})", R"({"id":""})", R"({"guest":false})"}) {
        service_.set_fault("GET /api/auth/me",
                           Json{{"kind", "respond"}, {"status", 200}, {"body", std::string(R"({"user":)") + user + "}"}});
        EXPECT_EQ(check_web_account(client, progress).error(), required) << user;
    }
    service_.set_fault("GET /api/auth/me", Json{{"kind", "respond"}, {"status", 401}, {"body", ""}});
    EXPECT_EQ(check_web_account(client, progress).error().status, 401);
    service_.reset();
    request_sync_cancel(*progress);
    EXPECT_EQ(check_web_account(client, progress).error(), sync_cancelled_error());
    EXPECT_EQ(service_.requests().size(), 0u);
}

TEST_F(WebService, EditableWorlds) {
    auto client = logged_in();
    service_.reset();  // only the requests below are recorded
    service_.set_state(Json{
        {"worlds", Json::parse(R"([
            {"id":"w1","name":"一","can_edit":true},
            {"id":"w2","name":"二","can_edit":false},
            {"id":"w1","name":"重複","can_edit":true},
            {"id":"w3"},
            {"id":"w4","name":"四"},
            {"id":"w5","can_edit":true}
        ])")},
        {"details", Json::parse(R"({"w3":{"id":"w3","name":"三","can_edit":true}})")},
    });
    service_.set_fault("GET /api/worlds/w4", Json{{"kind", "respond"}, {"status", 403}, {"body", ""}});
    auto worlds = fetch_editable_worlds(client);
    ASSERT_TRUE(worlds.has_value()) << debug_text(worlds.error());
    EXPECT_EQ(*worlds, (std::vector<EditableWorld>{{"w1", "一"}, {"w3", "三"}, {"w5", "w5"}}));
    std::vector<std::string> paths;
    for (const auto& r : service_.requests()) paths.push_back(r["path"].get<std::string>());
    // Only the items without a boolean can_edit cost a detail request.
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/worlds", "/api/worlds/w3", "/api/worlds/w4"}));

    service_.set_fault("GET /api/worlds/w3", Json{{"kind", "respond"}, {"status", 500}, {"body", ""}});
    EXPECT_EQ(fetch_editable_worlds(client).error().status, 500);

    const Error bad_id = make_error("invalid_request", "ワールド一覧のIDが不正です。");
    for (const std::string& list : std::vector<std::string>{R"([{"id":".."}])", R"([{"id":3}])", R"([1])", "[{\"id\":\"" + std::string(201, 'a') + "\"}]"}) {
        service_.set_fault("GET /api/worlds", Json{{"kind", "respond"}, {"status", 200}, {"body", list}});
        EXPECT_EQ(fetch_editable_worlds(client).error(), bad_id) << list;
    }
    service_.set_fault("GET /api/worlds", Json{{"kind", "respond"}, {"status", 200}, {"body", "{}"}});
    EXPECT_EQ(fetch_editable_worlds(client).error(), make_error("invalid_request", "ワールド一覧の応答が不正です。"));
    service_.set_fault("GET /api/worlds", Json{{"kind", "respond"}, {"status", 200}, {"body", "[]"}});
    EXPECT_TRUE(fetch_editable_worlds(client)->empty());
}

TEST_F(WebService, WorldAccess) {
    auto client = logged_in();
    service_.set_state(Json{
        {"worlds", Json::parse(R"([{"id":"w1","owner":"u1"},{"id":"w2","owner":"u2"}])")},
        {"details", Json::parse(R"({
            "w1":{"id":"w1","name":"一","created_at":7,"can_edit":true,"can_export":true,"owner":"u1",
                  "versions":[{"id":"v1","name":"a","created_at":3},{"id":"v2","name":"b","created_at":9}]},
            "w2":{"id":"w2","name":"二","can_edit":true,"owner":"u2","versions":[]},
            "w3":{"id":"w3","name":"三","versions":[]},
            "w4":{"id":"other","name":"四","can_edit":true,"versions":[]}
        })")},
    });
    auto w1 = check_world_access(client, "w1", std::nullopt);
    ASSERT_TRUE(w1.has_value()) << debug_text(w1.error());
    EXPECT_EQ(w1->world, (Item{"w1", "一", 7}));
    EXPECT_EQ(w1->versions, (std::vector<Item>{{"v2", "b", 9}, {"v1", "a", 3}}));
    EXPECT_TRUE(w1->can_export);
    EXPECT_FALSE(check_world_access(client, "w2", std::nullopt)->can_export);
    EXPECT_EQ(check_world_access(client, "w3", std::nullopt).error(),
              make_error("permission_denied", "ワールドの編集権限がありません。"));
    EXPECT_EQ(check_world_access(client, "w4", std::nullopt).error(), invalid_response_error());

    service_.reset();
    EXPECT_EQ(check_world_access(client, std::string(201, 'w'), std::nullopt).error(),
              make_error("invalid_request", "ワールドIDを確認してください。"));
    EXPECT_EQ(service_.requests().size(), 0u);

    const Error outside = make_error("world_not_allowed", "このワールドはMCPの編集範囲外です。");
    service_.set_state(Json{
        {"worlds", Json::parse(R"([{"id":"w1","owner":"u1"},{"id":"w2","owner":"u2"}])")},
        {"details", Json::parse(R"({
            "w1":{"id":"w1","name":"一","can_edit":true,"owner":"u1","versions":[]},
            "w2":{"id":"w2","name":"二","can_edit":true,"owner":"u2","versions":[]}})")},
    });
    ScopeFilter unset;
    EXPECT_EQ(check_world_access(client, "w1", unset).error(), outside);
    ScopeFilter worlds{ScopeFilter::Form::Worlds, {"w2"}, false, ""};
    EXPECT_EQ(check_world_access(client, "w1", worlds).error(), outside);
    EXPECT_TRUE(check_world_access(client, "w2", worlds).has_value());
    ScopeFilter owner{ScopeFilter::Form::Owner, {}, false, "u1"};
    EXPECT_TRUE(check_world_access(client, "w1", owner).has_value());
    EXPECT_EQ(check_world_access(client, "w2", owner).error(), outside);
}

TEST(CaCertificates, BadBundlesAreRefused) {
    TempDir dir;
    const Error refused = ca_certificate_error();
    const auto big = dir.path() / "big.pem";
    std::ofstream(big) << std::string(kMaxCaCertificateBytes + 1, '\n');
    const auto nocert = dir.path() / "nocert.pem";
    std::ofstream(nocert) << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    for (const auto& path : {dir.path(), dir.path() / "missing.pem", big, nocert}) {
        ScopedEnv env("CORVALEN_CA_CERTS", path.string());
        EXPECT_EQ(build_client_for_endpoint("https://svc.example", false).error(), refused) << path;
    }
    ScopedEnv empty("CORVALEN_CA_CERTS", "");
    EXPECT_TRUE(build_client_for_endpoint("https://svc.example", false).has_value());

    // A bundle of exactly the largest size passes.
    const auto& ca = testing::extra_test_ca();
    std::string pem = read_all(ca.ca_pem);
    pem.resize(kMaxCaCertificateBytes, '\n');
    const auto full = dir.path() / "full.pem";
    std::ofstream(full, std::ios::binary) << pem;
    ScopedEnv env("CORVALEN_CA_CERTS", full.string());
    EXPECT_TRUE(build_client_for_endpoint("https://svc.example", false).has_value());
}

// The extra roots are added beside the default ones, not in their place:
// one client reaches a server of each CA.
TEST(CaCertificates, ExtraRootsJoinTheDefaultOnes) {
    const auto& system_ca = testing::system_test_ca();
    const auto& extra_ca = testing::extra_test_ca();
    set_default_ca_bundle_for_testing(system_ca.ca_pem);
    FakeWebService by_system(&system_ca);
    FakeWebService by_extra(&extra_ca);
    ASSERT_TRUE(by_system.running() && by_extra.running());

    auto reach = [](const WebClient& client, const FakeWebService& server) {
        auto request = build_api_request(client, "GET", "/api/auth/me", LongTimeout::No).value();
        request.url = server.endpoint() + "/api/auth/me";
        auto response = send_http_request(request);
        return response.has_value() && response->status == 401;
    };
    {
        ScopedEnv none("CORVALEN_CA_CERTS", std::nullopt);
        auto client = build_client_for_endpoint(by_system.endpoint(), false).value();
        EXPECT_TRUE(reach(client, by_system));
        EXPECT_FALSE(reach(client, by_extra));
    }
    {
        ScopedEnv extra("CORVALEN_CA_CERTS", extra_ca.ca_pem.string());
        auto client = build_client_for_endpoint(by_system.endpoint(), false).value();
        EXPECT_TRUE(reach(client, by_system));
        EXPECT_TRUE(reach(client, by_extra));
    }

    // A whole login over https; the development http cookie is refused there.
    {
        ScopedEnv extra("CORVALEN_CA_CERTS", extra_ca.ca_pem.string());
        auto client = build_client_for_endpoint(by_extra.endpoint(), false).value();
        auto user = web_login(client, kEmail, kPassword);
        ASSERT_TRUE(user.has_value()) << debug_text(user.error());
        EXPECT_TRUE(client.config.cookie.starts_with("tessil_session="));
        auto me = send_api_request(client, "GET", "/api/auth/me");
        ASSERT_TRUE(me.has_value());
        EXPECT_EQ((*me)["user"]["id"], "u1");

        by_extra.set_state(Json{{"cookie_name", "tessil_session_http"}});
        auto fresh = build_client_for_endpoint(by_extra.endpoint(), false).value();
        EXPECT_EQ(web_login(fresh, kEmail, kPassword).error().code, "invalid_auth");
    }
    set_default_ca_bundle_for_testing(std::nullopt);
}

}  // namespace
}  // namespace corvalen::authoring
