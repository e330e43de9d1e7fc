#include <gtest/gtest.h>

#include "corvalen/authoring/client.h"
#include "support/fake_service.h"

namespace corvalen::authoring {
namespace {

using namespace std::chrono_literals;

WebClient client_with(std::string cookie = "tessil_session=abc", std::string csrf = "tok") {
    Config config;
    config.endpoint = "https://svc.example";
    config.cookie = std::move(cookie);
    config.csrfToken = std::move(csrf);
    return build_web_client(config).value();
}

Error path_error() { return make_error("invalid_request", "APIのパスが不正です。"); }

TEST(BuildWebClient, DefaultsAndRefusals) {
    const auto client = client_with();
    EXPECT_EQ(client.timeout, 30s);
    EXPECT_EQ(kConnectTimeout, 15s);
    EXPECT_EQ(kLongRequestTimeout, 120s);
    EXPECT_EQ(client.config.endpoint, "https://svc.example");

    const Error bad_auth = make_error("invalid_request", "認証設定が不正です。ログインし直してください。");
    Config config;
    config.endpoint = "https://svc.example/";
    config.cookie = "tessil_session_http=abc";
    EXPECT_EQ(build_web_client(config).error(), bad_auth);
    config.endpoint = "http://localhost:8080";
    EXPECT_TRUE(build_web_client(config).has_value());
    config.cookie = "";
    config.csrfToken = "a b";
    EXPECT_EQ(build_web_client(config).error(), bad_auth);
    config.csrfToken = "";
    EXPECT_TRUE(build_web_client(config).has_value());
    config.endpoint = "http://192.168.1.10";
    EXPECT_EQ(build_web_client(config).error().message,
              "HTTPSの接続先を指定してください。LANの開発用HTTPには --allow-insecure が必要です。");
}

TEST(BuildWebClient, FormerOriginMustLogInAgain) {
    set_service_origins_for_testing("https://new.example", "https://old.example");
    Config config;
    config.endpoint = "https://OLD.example:443/";
    EXPECT_EQ(build_web_client(config).error(),
              make_error("login_required",
                         "接続先が変更されました。制作ツールまたは corvalen login で再ログインし、Web版用MCPの編集範囲を設定し直してください。"));
    set_service_origins_for_testing("https://tessil.example", "https://tessil-authoring.example");
    EXPECT_EQ(builtin_service_origin().size(), 22u);
    EXPECT_EQ(former_service_origin().size(), 32u);
}

TEST(BuildApiRequest, PathRules) {
    const auto client = client_with();
    struct Case {
        const char* path;
        bool ok;
    };
    const Case cases[] = {
        {"/api/", true},
        {"/api", false},
        {"/apix/y", false},
        {"/api/worlds", true},
        {"/api/worlds?x=%2e%2F", true},
        {"/api/%2e/x", false},
        {"/api/%2E/x", false},
        {"/api/a%2fb", false},
        {"/api/a%5Cb", false},
        {"/api/a%25b", false},
        {"/api/./x", false},
        {"/api/x/..", false},
        {"/api/x/../y", false},
        {"/api//x", true},
        {"/api/x#y", false},
        {"/api/x?y#", false},
        {"/api/x\\y", false},
        {"/api/x?\\", false},
        {"/api/x\ty", false},
        {"/api/x\x7f", false},
        {"/api/x\xc2\x85", false},
        {"/api/\xe3\x83\xaf", true},
        {"api/x", false},
        {"//evil.example/api/x", false},
    };
    for (const auto& c : cases) {
        auto request = build_api_request(client, "GET", c.path, LongTimeout::No);
        if (c.ok) {
            EXPECT_TRUE(request.has_value()) << c.path;
        } else {
            EXPECT_EQ(request.error(), path_error()) << c.path;
        }
    }
    EXPECT_EQ(build_api_request(client, "GET", "/api/x y", LongTimeout::No)->url, "https://svc.example/api/x%20y");
}

TEST(BuildApiRequest, MethodsHeadersAndTimeouts) {
    auto client = client_with();
    auto get = build_api_request(client, "GET", "/api/worlds", LongTimeout::No).value();
    EXPECT_EQ(get.url, "https://svc.example/api/worlds");
    EXPECT_EQ(get.timeout, 30s);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(get.headers, (Headers{{"Accept", "application/json"}, {"Origin", "https://svc.example"},
                                    {"Cookie", "tessil_session=abc"}}));
    for (const char* method : {"get", "HEAD", "POST", "PATCH"}) {
        auto request = build_api_request(client, method, "/api/worlds", LongTimeout::No).value();
        EXPECT_EQ(request.headers.back(), (std::pair<std::string, std::string>{"X-CSRF-Token", "tok"})) << method;
    }
    EXPECT_EQ(build_api_request(client, "POST", "/api/a/complete", LongTimeout::No)->timeout, 120s);
    EXPECT_EQ(build_api_request(client, "POST", "/api/a", LongTimeout::Yes)->timeout, 120s);
    for (const char* method : {"", "GE T", "GET\r\n", "{}"}) {
        EXPECT_EQ(build_api_request(client, method, "/api/a", LongTimeout::No).error(),
                  make_error("invalid_request", "APIの操作が不正です。"))
            << method;
    }
    auto anonymous = client_with("", "");
    EXPECT_EQ(build_api_request(anonymous, "POST", "/api/a", LongTimeout::No)->headers.size(), 2u);
}

HttpResponse answer(std::uint16_t status, std::string body,
                    HttpResponse::Body state = HttpResponse::Body::Complete) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.body_state = state;
    return r;
}

TEST(MapApiResponse, StatusesBodiesAndCodes) {
    const std::vector<std::string> secrets = {"sessionvalue", "csrftoken", ""};
    const std::string other = "APIが操作を受け付けませんでした。入力と接続先の仕様を確認してください。";
    const std::string get_message = "接続できませんでした。接続先・証明書・起動状態を確認してください。";
    struct Case {
        HttpResponse response;
        std::string method;
        Error expected;
    };
    const std::string code65(65, 'a');
    const Case cases[] = {
        {answer(302, "", HttpResponse::Body::NotRead), "GET", make_error("network_error", get_message)},
        {answer(302, "", HttpResponse::Body::NotRead), "POST",
         make_error("network_error",
                    "応答を確認できませんでした。操作が保存済みの可能性があるため、結果を取得してから再試行してください。")},
        {answer(200, "", HttpResponse::Body::AnnouncedTooLarge), "GET",
         make_error("response_too_large", "APIの応答が大きすぎます。", 200)},
        {answer(500, "", HttpResponse::Body::TooLarge), "GET",
         make_error("response_too_large", "APIの応答が大きすぎます。", 500)},
        {answer(200, "[1,", HttpResponse::Body::ReadFailed), "GET", make_error("network_error", get_message)},
        {answer(502, "<html>bad gateway</html>"), "GET", non_json_response_error(502)},
        {answer(200, "{\"a\":1} x"), "GET", non_json_response_error(200)},
        {answer(404, R"({"error":{"code":"world_missing","message":"secret detail"}})"), "GET",
         make_error("world_missing", "指定した資源が見つかりません。", 404)},
        {answer(404, R"({"error":{"code":"world-missing"}})"), "GET",
         make_error("request_failed", "指定した資源が見つかりません。", 404)},
        {answer(404, R"({"error":{"code":")" + code65 + R"("}})"), "GET",
         make_error("request_failed", "指定した資源が見つかりません。", 404)},
        {answer(404, R"({"error":{"code":")" + code65.substr(1) + R"("}})"), "GET",
         make_error(code65.substr(1), "指定した資源が見つかりません。", 404)},
        {answer(429, R"({"error":{"code":5},"code":"slow_down"})"), "GET",
         make_error("slow_down", "利用上限に達しています。時間をおいて再試行してください。", 429)},
        {answer(403, R"({"error":{"code":"bad_csrftoken_x"}})"), "POST",
         make_error("request_failed", "この操作の権限がありません。", 403)},
        {answer(401, ""), "GET", make_error("request_failed", "ログインの有効期限が切れています。CLIでログインし直してください。", 401)},
        {answer(409, "null"), "GET", make_error("request_failed", "他の編集と競合しました。最新の下書きを取得して確認してください。", 409)},
        {answer(413, "{}"), "GET", make_error("request_failed", "送信データが大きすぎます。", 413)},
        {answer(400, "{}"), "GET", make_error("request_failed", other, 400)},
        {answer(503, "{}"), "GET", make_error("request_failed", other, 503)},
        {answer(101, "{}"), "GET", make_error("request_failed", other, 101)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map_api_response(c.response, c.method, secrets), std::unexpected(c.expected))
            << c.response.status << " " << c.response.body;
    }
    EXPECT_EQ(map_api_response(answer(200, ""), "GET", secrets), Json(nullptr));
    EXPECT_EQ(map_api_response(answer(204, ""), "GET", secrets), Json(nullptr));
    EXPECT_EQ(map_api_response(answer(201, "[1]"), "GET", secrets), Json::array({1}));
}

TEST(ResponseSecrets, AreTheCookieValueAndTheToken) {
    EXPECT_EQ(response_secrets(client_with()), (std::vector<std::string>{"abc", "tok"}));
    EXPECT_EQ(response_secrets(client_with("", "")), (std::vector<std::string>{"", ""}));
}

TEST(SmallOperations, TransferBufferAndErrors) {
    const auto buffer = new_transfer_buffer();
    EXPECT_EQ(buffer.size(), 131'072u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(connect_failed_error().code, "network_error");
    EXPECT_FALSE(unconfirmed_send_error().status.has_value());
    EXPECT_FALSE(is_success_response(std::unexpected(TransportFailure{})));
    HttpResponse r;
    r.status = 299;
    EXPECT_TRUE(is_success_response(r));
    r.status = 300;
    EXPECT_FALSE(is_success_response(r));
}

}  // namespace
}  // namespace corvalen::authoring
