#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "corvalen/authoring/url.h"
#include "support/fake_service.h"

namespace corvalen::authoring {
namespace {

struct Case {
    std::string input;
    std::optional<std::string> base;
};

// Inputs of the kinds this client meets: endpoints as authors type them and
// API paths resolved against an endpoint.
const std::vector<Case>& cases() {
    static const std::vector<Case> list = {
        {"https://example.com", {}},
        {"https://example.com/", {}},
        {"HTTPS://EXAMPLE.COM:443/", {}},
        {"https://example.com:8443", {}},
        {"http://example.com:80/a/b", {}},
        {"http://localhost:3000", {}},
        {"http://127.0.0.1:8080/", {}},
        {"http://[::1]:8080/", {}},
        {"http://[0:0:0:0:0:0:0:1]/", {}},
        {"http://[2001:db8:0:0:1:0:0:1]/", {}},
        {"http://[::ffff:192.168.0.1]/", {}},
        {"http://[1:2:3:4:5:6:7:8]/", {}},
        {"http://[1::]/", {}},
        {"http://[::1/", {}},
        {"http://[1:2:3:4:5:6:7:8:9]/", {}},
        {"http://0x7f.1/", {}},
        {"http://0177.0.0.1/", {}},
        {"http://2130706433/", {}},
        {"http://192.168.1.10", {}},
        {"http://256.0.0.1/", {}},
        {"http://1.2.3.4.5/", {}},
        {"http://example.com./", {}},
        {"https://bücher.example/", {}},
        {"https://xn--bcher-kva.example/", {}},
        {"https://ＥＸＡＭＰＬＥ.com/", {}},
        {"https://例え.テスト/", {}},
        {"https://ex%41mple.com/", {}},
        {"https://exa mple.com/", {}},
        {"https://exa<mple.com/", {}},
        {"https://user@example.com/", {}},
        {"https://user:pass@example.com/", {}},
        {"https://:pass@example.com/", {}},
        {"https://@example.com/", {}},
        {"https://example.com?", {}},
        {"https://example.com/#", {}},
        {"https://example.com/api", {}},
        {"https://example.com:99999/", {}},
        {"https://example.com:/", {}},
        {"https://example.com:8x/", {}},
        {"https:example.com", {}},
        {"https:/example.com", {}},
        {"https:\\\\example.com\\a", {}},
        {"  https://example.com/  ", {}},
        {"https://exa\tmple.com/", {}},
        {"https://", {}},
        {"http:///x", {}},
        {"ftp://files.example/", {}},
        {"ws://example.com:80/", {}},
        {"wss://example.com:443/x", {}},
        {"mailto:someone@example.com", {}},
        {"foo://host/path", {}},
        {"foo://host:99/p?q#f", {}},
        {"foo:/p", {}},
        {"foo:", {}},
        {"example.com", {}},
        {"//example.com", {}},
        {"", {}},
        {"1http://x", {}},
        {"https://example.com/a b/\"c\"/<d>?e f'g#h i`", {}},
        {"https://example.com/ワ?ー#ル", {}},
        {"https://example.com/a/./b/../c", {}},
        {"https://example.com/a/%2e/b/%2E%2e/c", {}},
        {"https://example.com/..", {}},
        {"https://example.com/a/..", {}},
        {"/api/worlds", "https://svc.example"},
        {"/api/worlds?x=1&y=%2f", "https://svc.example:8443"},
        {"/api//x", "http://127.0.0.1:9"},
        {"/api/a/../../b", "https://svc.example"},
        {"/api/x y", "https://svc.example"},
        {"//other.example/api/x", "https://svc.example"},
        {"\\\\other.example\\api", "https://svc.example"},
        {"/\\other.example/api", "https://svc.example"},
        {"api/x", "https://svc.example/base/"},
        {"../x", "https://svc.example/a/b/c"},
        {"?q", "https://svc.example/a"},
        {"#f", "https://svc.example/a?q"},
        {"", "https://svc.example/a?q#f"},
        {"https:x", "https://svc.example/a/b"},
        {"http:x", "https://svc.example/a/b"},
        {"/api/ワールド", "https://svc.example"},
    };
    return list;
}

TEST(ParseUrl, AgreesWithNodeOnTheInputsWeMeet) {
    const std::string node = CORVALEN_NODE_TOOL;
    if (node.empty() || node.ends_with("NOTFOUND")) GTEST_SKIP() << "node is not installed";
    testing::TempDir dir;
    Json list = Json::array();
    for (const auto& c : cases()) list.push_back(Json::array({c.input, c.base ? Json(*c.base) : Json(nullptr)}));
    const auto file = dir.path() / "cases.json";
    std::ofstream(file) << to_compact_json(list);
    const std::string command = "'" + node + "' '" + CORVALEN_URL_ORACLE + "' '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    ASSERT_EQ(pclose(pipe), 0);
    const auto answers = parse_json_value(output).value();
    ASSERT_EQ(answers.size(), cases().size());
    for (std::size_t i = 0; i < cases().size(); ++i) {
        const auto& c = cases()[i];
        std::optional<Url> base;
        if (c.base) base = parse_url(*c.base);
        const auto ours = parse_url(c.input, base ? &*base : nullptr);
        const auto& theirs = answers[i];
        ASSERT_EQ(ours.has_value(), theirs["ok"].get<bool>()) << c.input;
        if (!ours) continue;
        EXPECT_EQ(ours->href(), theirs["href"].get<std::string>()) << c.input;
        EXPECT_EQ(ours->origin(), theirs["origin"].get<std::string>()) << c.input;
    }
}

TEST(ParseUrl, LongInputsAreRefused) {
    const std::string fits = "https://example.com/" + std::string(kMaxUrlBytes - 20, 'a');
    EXPECT_TRUE(parse_url(fits).has_value());
    EXPECT_FALSE(parse_url(fits + "a").has_value());
}

}  // namespace
}  // namespace corvalen::authoring
