/*
 * Checks which worlds a scope lets through, and how scopes are stored per account in a file beside
 * the login file. An account is found by a digest of the endpoint and user id, which the fixture's
 * key() recomputes to build expected or hand-written files. Saving merges one account's record
 * into that file; loading picks the record out again, or derives a scope from the login settings
 * when there is no file. The edit mode, kept in another neighbouring file, gets a short round trip
 * at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "corvalen/authoring/preferences.h"
#include "support/fake_service.h"

namespace corvalen::authoring {
namespace {

namespace fs = std::filesystem;

const Error kBadSelection = make_error("invalid_request", "許可するワールドか新規作成を選んでください。");
const Error kNotRegistered = make_error("invalid_request", "登録済みのアカウントでログインしてください。");
const Error kBadScopeJson = make_error("invalid_request", "設定ファイルのJSONが不正です。");

std::string read_scope_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A selection must permit something: no worlds is fine only together with creation. Ids are
// compared with case, so "A" and "a" are two worlds, and their order is kept. An id may have 200
// characters but not 201, and allowing creation does not excuse a bad id.
TEST(MakeSelectedScope, Rules) {
    EXPECT_EQ(make_selected_scope({}, false), std::unexpected(kBadSelection));
    EXPECT_EQ(make_selected_scope({}, true), McpScope(ScopeSelected{{}, true}));
    EXPECT_EQ(make_selected_scope({"a", "a"}, true), std::unexpected(kBadSelection));
    EXPECT_EQ(make_selected_scope({"b", "A", "a"}, false), McpScope(ScopeSelected{{"b", "A", "a"}, false}));
    EXPECT_EQ(make_selected_scope({std::string(200, 'x')}, false).has_value(), true);
    EXPECT_EQ(make_selected_scope({std::string(201, 'x')}, false), std::unexpected(kBadSelection));
    EXPECT_EQ(make_selected_scope({".."}, true), std::unexpected(kBadSelection));
}

TEST(ScopeAllowsWorld, Filters) {
    // A filter in its default form lets nothing through, as its column of expected values shows.
    const ScopeFilter unset;
    const ScopeFilter worlds{ScopeFilter::Form::Worlds, {"w1"}, false, ""};
    const ScopeFilter owner{ScopeFilter::Form::Owner, {}, false, "u1"};
    struct Case {
        const char* item;
        bool unset, worlds, owner;
    };
    // The worlds form looks at the id alone and ignores the owner and can_edit. The owner form
    // needs a matching owner and rejects can_edit only when it is the boolean false; the string
    // "false" does not count. An unusable id or an entry that is not an object fails under both.
    const Case cases[] = {
        {R"({"id":"w1","owner":"u1"})", false, true, true},
        {R"({"id":"w1","owner":"u1","can_edit":false})", false, true, false},
        {R"({"id":"w1","owner":"u1","can_edit":"false"})", false, true, true},
        {R"({"id":"w2","owner":"u1","can_edit":true})", false, false, true},
        {R"({"id":"w1","owner":"u2"})", false, true, false},
        {R"({"id":"..","owner":"u1"})", false, false, false},
        {R"({"id":1,"owner":"u1"})", false, false, false},
        {R"(["w1"])", false, false, false},
    };
    for (const auto& c : cases) {
        const auto item = Json::parse(c.item);
        EXPECT_EQ(scope_allows_world(unset, item), c.unset) << c.item;
        EXPECT_EQ(scope_allows_world(worlds, item), c.worlds) << c.item;
        EXPECT_EQ(scope_allows_world(owner, item), c.owner) << c.item;
    }
    // The first "w1" belongs to u2 and fails the owner filter, so the search has to go on to the
    // third entry. The number 3 is passed over without an error.
    const auto list = Json::parse(R"([3,{"id":"w1","owner":"u2"},{"id":"w1","owner":"u1"}])");
    EXPECT_TRUE(world_in_scope(list, "w1", owner));
    EXPECT_FALSE(world_in_scope(list, "w2", owner));
}

TEST(ComputeOwnerKey, DigestOfTheArrayText) {
    // SHA-256 of the nine bytes ["x","y"].
    EXPECT_EQ(compute_owner_key("x", Json{{"id", "y"}}),
              "01f650e85c95620160b40ed22626dca932e9f700ffe599be060da184dd4d7822");
    // A quote and a line feed are escaped; "/" and non-ASCII stay as they are.
    EXPECT_EQ(compute_owner_key("https://svc.example", Json{{"id", "u\"1/ワ\n"}, {"guest", "yes"}}),
              "5fcc1e393ad2d4955ef506c0e4438d6cec26bcc61d7ee879f1c32b10f017bd53");
    // Only the boolean true marks a guest: "yes" above still got a key. A missing, empty or
    // non-string id gives no key, and neither does a user that is null.
    for (const char* user : {R"({"id":3})", R"({"id":""})", R"({})", R"({"id":"u","guest":true})", "null"}) {
        EXPECT_EQ(compute_owner_key("x", Json::parse(user)), std::unexpected(kNotRegistered)) << user;
    }
}

// No login file is written here: the functions take the settings from config_ and use login_ to
// derive the paths of the neighbouring files.
class ScopeFile : public ::testing::Test {
protected:
    void SetUp() override {
        login_ = dir_.path() / "authoring.json";
        config_.endpoint = "https://svc.example";
        chmod(dir_.path().c_str(), 0700);
    }
    void write_scope(const std::string& text) {
        std::ofstream(mcp_scope_file_path(login_), std::ios::binary | std::ios::trunc) << text;
        chmod(mcp_scope_file_path(login_).c_str(), 0600);
    }
    // value() throws if no key can be made, so a bad id stops the test instead of yielding a wrong
    // key.
    std::string key(const char* user) { return compute_owner_key(config_.endpoint, Json{{"id", user}}).value(); }

    testing::TempDir dir_;
    fs::path login_;
    Config config_;
    Json u1_ = Json{{"id", "u1"}};
};

TEST_F(ScopeFile, FallsBackOnTheLoginRecord) {
    EXPECT_EQ(mcp_scope_file_path("/c/authoring.json").native(), "/c/authoring.json.mcp.json");
    EXPECT_EQ(load_mcp_scope(login_, config_, u1_), McpScope(ScopeUnset{}));
    // Without a scope file the worlds and the creation flag of the login settings become the
    // scope; with neither set, as above, it is unset.
    config_.worlds = {"w1"};
    config_.allowCreate = true;
    EXPECT_EQ(load_mcp_scope(login_, config_, u1_), McpScope(ScopeSelected{{"w1"}, true}));
    // Loading a login file keeps duplicates, so the selection rules have to be applied here, where
    // the list turns into a scope.
    config_.worlds = {"w1", "w1"};
    EXPECT_EQ(load_mcp_scope(login_, config_, u1_), std::unexpected(kBadSelection));
    // Nothing at the path: not even the folder is examined.
    chmod(dir_.path().c_str(), 0755);
    auto absent = read_mcp_scope_file(mcp_scope_file_path(login_));
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
}

TEST_F(ScopeFile, SaveKeepsOtherAccountsInKeyOrder) {
    ASSERT_TRUE(save_mcp_scope(login_, config_, Json{{"id", "u2"}}, ScopeSelected{{"b", "a"}, false}).has_value());
    ASSERT_TRUE(save_mcp_scope(login_, config_, Json{{"id", "u3"}}, ScopeUnset{}).has_value());
    ASSERT_TRUE(save_mcp_scope(login_, config_, u1_, ScopeOwned{}).has_value());
    // std::map sorts by digest, which gives the expected file order although the accounts are
    // saved as u2, u3, u1.
    std::map<std::string, std::string> expected = {
        {key("u1"), R"({"scope":"owned"})"},
        {key("u2"), R"({"scope":"selected","worlds":["b","a"],"allow_create":false})"},
        {key("u3"), R"({"scope":"unset"})"},
    };
    std::string text = "{";
    // The text holds just "{" before the first entry, so size() > 1 puts a comma before the later
    // ones only.
    for (const auto& [k, v] : expected) text += (text.size() > 1 ? "," : "") + ("\"" + k + "\":" + v);
    text += "}\n";
    EXPECT_EQ(read_scope_file(mcp_scope_file_path(login_)), text);
    EXPECT_EQ(load_mcp_scope(login_, config_, Json{{"id", "u2"}}), McpScope(ScopeSelected{{"b", "a"}, false}));
    // This value is built directly, past make_selected_scope, so the save has to apply the rules
    // itself. Neither this refusal nor the guest's may change the file.
    EXPECT_EQ(save_mcp_scope(login_, config_, u1_, ScopeSelected{{}, false}), std::unexpected(kBadSelection));
    EXPECT_EQ(save_mcp_scope(login_, config_, Json{{"id", "g"}, {"guest", true}}, ScopeOwned{}),
              std::unexpected(kNotRegistered));
    EXPECT_EQ(read_scope_file(mcp_scope_file_path(login_)), text);
}

TEST_F(ScopeFile, ReadingRules) {
    const std::string k1 = key("u1"), k2 = key("u2");
    // The overlong id is well-formed JSON, so it spoils the record of u1 alone; u2 can still be
    // read, and the unknown member beside "owned" is ignored.
    write_scope("{\"" + k1 + R"(":{"scope":"selected","worlds":[")" + std::string(201, 'a') +
                R"("],"allow_create":false},")" + k2 + R"(":{"scope":"owned","extra":1}})");
    EXPECT_EQ(load_mcp_scope(login_, config_, u1_), std::unexpected(kBadSelection));
    EXPECT_EQ(load_mcp_scope(login_, config_, Json{{"id", "u2"}}), McpScope(ScopeOwned{}));

    // For a repeated account key the last record wins. It also shows the second accepted form, an
    // array of the tag, the worlds and the creation flag.
    write_scope("{\"" + k1 + R"(":{"scope":"unset"},")" + k1 + R"(":["selected",["w"],true]})");
    EXPECT_EQ(load_mcp_scope(login_, config_, u1_), McpScope(ScopeSelected{{"w"}, true}));

    // The faulty records belong to u2 while u1 is loaded, so a malformed record anywhere makes the
    // whole file unreadable. Unlike "owned", a "selected" record takes no unknown members.
    for (const std::string& bad : std::vector<std::string>{
             "", "[]", "{\"" + k2 + R"(":{"scope":"all"}})",
             "{\"" + k2 + R"(":{"scope":"selected","worlds":[]}})",
             "{\"" + k2 + R"(":{"scope":"selected","worlds":[],"allow_create":true,"x":1}})",
             "{\"" + k2 + R"(":{"scope":"owned","scope":"owned"}})", "{} x", R"({"k":"owned"})"}) {
        write_scope(bad);
        EXPECT_EQ(load_mcp_scope(login_, config_, u1_), std::unexpected(kBadScopeJson)) << bad;
    }
}

TEST_F(ScopeFile, EditModeRoundTrip) {
    ASSERT_TRUE(save_edit_mode(login_, DraftEditMode::Copy).has_value());
    EXPECT_EQ(read_scope_file(edit_mode_file_path(login_)), "\"copy\"\n");
    EXPECT_EQ(load_edit_mode(login_), DraftEditMode::Copy);
    // The second save replaces the first value; the file holds a single JSON string, not a
    // history.
    ASSERT_TRUE(save_edit_mode(login_, DraftEditMode::Overwrite).has_value());
    EXPECT_EQ(load_edit_mode(login_), DraftEditMode::Overwrite);
}

}  // namespace
}  // namespace corvalen::authoring
