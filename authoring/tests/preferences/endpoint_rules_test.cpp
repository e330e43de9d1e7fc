#include <gtest/gtest.h>

#include "corvalen/authoring/preferences.h"
#include "support/fake_service.h"

namespace corvalen::authoring {
namespace {

const std::string kBadUrl = "接続先URLが不正です。";
const std::string kNotOrigin = "接続先は認証情報やパスを含まないURLにしてください。";
const std::string kNeedHttps = "HTTPSの接続先を指定してください。LANの開発用HTTPには --allow-insecure が必要です。";

TEST(ValidateEndpoint, CanonicalOriginsAndRefusals) {
    struct Case {
        const char* endpoint;
        bool insecure;
        std::expected<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"https://svc.example", false, "https://svc.example"},
        {"https://svc.example/", false, "https://svc.example"},
        {"https://svc.example:443", false, "https://svc.example"},
        {"https://svc.example:8443/", false, "https://svc.example:8443"},
        {"HTTPS://SVC.Example", false, "https://svc.example"},
        {"https://bücher.example", false, "https://xn--bcher-kva.example"},
        {"http://localhost", false, "http://localhost"},
        {"http://localhost:3000", false, "http://localhost:3000"},
        {"http://127.0.0.1:8080/", false, "http://127.0.0.1:8080"},
        {"http://[::1]:8080", false, "http://[::1]:8080"},
        {"http://127.0.0.2", false, std::unexpected(kNeedHttps)},
        {"http://app.localhost", false, std::unexpected(kNeedHttps)},
        {"http://192.168.1.10", false, std::unexpected(kNeedHttps)},
        {"http://192.168.1.10:80", true, "http://192.168.1.10"},
        {"ftp://files.example", false, std::unexpected(kNeedHttps)},
        {"ftp://files.example", true, std::unexpected(kNeedHttps)},
        {"https://user@svc.example", false, std::unexpected(kNotOrigin)},
        {"https://user:pw@svc.example", false, std::unexpected(kNotOrigin)},
        {"ftp://user@files.example", false, std::unexpected(kNotOrigin)},
        {"https://svc.example?", false, std::unexpected(kNotOrigin)},
        {"https://svc.example#", false, std::unexpected(kNotOrigin)},
        {"https://svc.example/api", false, std::unexpected(kNotOrigin)},
        {"mailto:someone@example.com", false, std::unexpected(kNotOrigin)},
        {"foo:/x", false, std::unexpected(kNotOrigin)},
        {"svc.example", false, std::unexpected(kBadUrl)},
        {"", false, std::unexpected(kBadUrl)},
        {"https://svc.example:70000", false, std::unexpected(kBadUrl)},
    };
    for (const auto& c : cases) {
        auto result = validate_endpoint(c.endpoint, c.insecure);
        if (c.expected) {
            EXPECT_EQ(result, *c.expected) << c.endpoint;
        } else {
            EXPECT_EQ(result, std::unexpected(make_error("invalid_request", c.expected.error()))) << c.endpoint;
        }
    }
}

TEST(ParseSessionCookie, NamesAndValues) {
    struct Case {
        const char* cookie;
        const char* endpoint;
        std::optional<std::string_view> value;
    };
    const Case cases[] = {
        {"tessil_session=abc-_9", "https://svc.example", "abc-_9"},
        {"tessil_session=abc", "http://localhost", "abc"},
        {"tessil_session_http=abc", "http://localhost", "abc"},
        {"tessil_session_http=abc", "https://svc.example", std::nullopt},
        {"tessil_session=", "https://svc.example", std::nullopt},
        {"tessil_session=a=b", "https://svc.example", std::nullopt},
        {"tessil_session=a; Path=/", "https://svc.example", std::nullopt},
        {"Tessil_session=abc", "https://svc.example", std::nullopt},
        {"tessil_session", "https://svc.example", std::nullopt},
        {"other=abc", "https://svc.example", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_session_cookie(c.cookie, c.endpoint), c.value) << c.cookie;
}

TEST(IsValidRemoteId, BothSidesOfEachRule) {
    for (const std::string& id :
         std::vector<std::string>{"a", "...", ".a", "-", "_", "Aa0.-_", std::string(kMaxRemoteIdBytes, 'x')}) {
        EXPECT_TRUE(is_valid_remote_id(id)) << id;
    }
    for (const std::string& id :
         std::vector<std::string>{"", ".", "..", "a/b", "a b", "ワ", "a=b", std::string(kMaxRemoteIdBytes + 1, 'x')}) {
        EXPECT_FALSE(is_valid_remote_id(id)) << id;
    }
}

}  // namespace
}  // namespace corvalen::authoring
