/*
 * Saves, loads and deletes login settings in real files and checks the stored bytes, the file
 * modes and the exact errors. The fixture prepares a private folder, in which write() plants raw
 * text at the same path that the save and load functions are given. Refusals are compared as whole
 * Error values, so a wrong code or message fails the test just as a missing refusal does. After a
 * refused save the old file is measured or read back, to show that the failure left it in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "corvalen/authoring/preferences.h"
#include "support/fake_service.h"

namespace corvalen::authoring {
namespace {

namespace fs = std::filesystem;

const std::string kBadJson = "設定ファイルのJSONが不正です。";
const std::string kBadSize = "設定のサイズが不正です。";
const std::string kTooOpen = "設定の権限が広すぎます。フォルダは700、ファイルは600にしてください。";
const std::string kNotPlain = "設定の保存先が通常のファイル・ディレクトリではありません。";
const std::string kBadAuth = "認証設定が不正です。ログインし直してください。";

Error invalid(const std::string& message) { return make_error("invalid_request", message); }
Error config_io() {
    return make_error("configuration_io", "設定を読み書きできません。保存先とアクセス権限を確認してください。");
}

// Reads the raw bytes without the loader, so the saved form is judged on its own. A file that
// cannot be opened reads as an empty string, which then fails the comparison with the expected
// text.
std::string read_login_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The folder exists from the start but the file does not: a test sees a missing file until it
// calls write() or saves one.
class LoginFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_.path() / "corvalen";
        fs::create_directory(folder_);
        // create_directory leaves the mode to the umask, often 0755, which the loader refuses; the
        // explicit mode keeps the other tests independent of the umask.
        chmod(folder_.c_str(), 0700);
        file_ = folder_ / "authoring.json";
    }

    void write(const std::string& bytes, mode_t mode = 0600) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before the mode changes. The chmod is needed because the umask decides the mode of a new
        // file.
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
        chmod(file_.c_str(), mode);
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename().string());
        // directory_iterator gives no fixed order, so the names are sorted before a test compares
        // them with a list.
        std::sort(out.begin(), out.end());
        return out;
    }

    static Config sample() {
        Config c;
        // Already in the normal form that saving produces, so tests other than the round trip need
        // not allow for a rewritten endpoint.
        c.endpoint = "https://svc.example";
        c.cookie = "tessil_session=abc";
        c.csrfToken = "tok";
        return c;
    }

    testing::TempDir dir_;
    fs::path folder_;
    fs::path file_;
};

TEST_F(LoginFile, ExactFormAndRoundTrip) {
    auto config = sample();
    // Saving normalises the endpoint: the scheme becomes lower case, and the default port 443 and
    // the closing slash go.
    config.endpoint = "HTTPS://svc.example:443/";
    // Out of order and with a duplicate on purpose: the list must come back exactly as given,
    // neither sorted nor reduced.
    config.worlds = {"w2", "w1", "w2"};
    config.allowCreate = true;
    ASSERT_TRUE(save_login_config(config, file_).has_value());
    EXPECT_EQ(read_login_file(file_),
              "{\"endpoint\":\"https://svc.example\",\"cookie\":\"tessil_session=abc\",\"csrfToken\":\"tok\","
              "\"worlds\":[\"w2\",\"w1\",\"w2\"],\"allowCreate\":true,\"allowInsecure\":false}\n");
    auto loaded = load_login_config(file_);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->worlds, config.worlds);
    EXPECT_EQ(loaded->endpoint, "https://svc.example");
    // A leftover working file beside the target would show up in this list.
    EXPECT_EQ(names(), (std::vector<std::string>{"authoring.json"}));
}

TEST_F(LoginFile, SavingCreatesPrivateFolders) {
    const auto deep = dir_.path() / "a" / "b" / "authoring.json";
    ASSERT_TRUE(save_login_config(sample(), deep).has_value());
    struct stat st{};
    stat(deep.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Neither "a" nor "a/b" existed, so both must have been made by the save, and both have to be
    // closed to group and others.
    for (const auto& folder : {deep.parent_path(), deep.parent_path().parent_path()}) {
        stat(folder.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // An empty world list is left out of the text altogether rather than written as [].
    EXPECT_EQ(read_login_file(deep).find("worlds"), std::string::npos);
}

TEST_F(LoginFile, ReadingRules) {
    struct Case {
        std::string text;
        std::optional<Error> error;
    };
    // Has no closing brace, so a case can append further members before it ends the object, or put
    // text after it.
    const std::string head = R"({"endpoint":"https://svc.example/","cookie":"tessil_session=abc","csrfToken":"tok")";
    // Unknown members are skipped whatever they hold, and white space may follow the object. A
    // repeated known member, a wrong type, a missing member or other trailing text counts as bad
    // JSON. Values of the right type but with bad content get their own messages, so those checks
    // are told apart from the parse.
    const Case cases[] = {
        {head + "}", std::nullopt},
        {head + R"(,"extra":{"x":[1,{"y":null}]}})", std::nullopt},
        {head + "}\r\n\t ", std::nullopt},
        {head + R"(,"cookie":"tessil_session=abc"})", invalid(kBadJson)},
        {head + R"(,"allowCreate":null})", invalid(kBadJson)},
        {head + R"(,"worlds":["a",1]})", invalid(kBadJson)},
        {head + R"(,"allowInsecure":"true"})", invalid(kBadJson)},
        {head + "},", invalid(kBadJson)},
        {head + "} x", invalid(kBadJson)},
        {"", invalid(kBadJson)},
        {"[]", invalid(kBadJson)},
        {R"({"endpoint":"https://svc.example","cookie":"tessil_session=abc"})", invalid(kBadJson)},
        {R"({"endpoint":"http://192.168.1.10","cookie":"tessil_session=abc","csrfToken":"t"})",
         invalid("HTTPSの接続先を指定してください。LANの開発用HTTPには --allow-insecure が必要です。")},
        {R"({"endpoint":"https://svc.example","cookie":"tessil_session_http=abc","csrfToken":"t"})", invalid(kBadAuth)},
        {R"({"endpoint":"https://svc.example","cookie":"tessil_session=abc","csrfToken":""})", invalid(kBadAuth)},
        {head + R"(,"worlds":[".."]})", invalid("編集を許可するワールドの設定が不正です。")},
        {head + R"(,"worlds":[")" + std::string(201, 'a') + R"("]})", invalid("編集を許可するワールドの設定が不正です。")},
    };
    for (const auto& c : cases) {
        write(c.text);
        auto loaded = load_login_config(file_);
        if (c.error) {
            EXPECT_EQ(loaded, std::unexpected(*c.error)) << c.text;
        } else {
            ASSERT_TRUE(loaded.has_value()) << c.text;
            // The text in `head` ends its endpoint with a slash, so loading normalises as well as
            // saving.
            EXPECT_EQ(loaded->endpoint, "https://svc.example");
            EXPECT_TRUE(loaded->worlds.empty());
            EXPECT_FALSE(loaded->allowCreate || loaded->allowInsecure);
        }
    }
    // The same LAN address was refused above; the flag in the file itself is what lets it through.
    write(R"({"endpoint":"http://192.168.1.10","cookie":"tessil_session=abc","csrfToken":"t","allowInsecure":true})");
    EXPECT_TRUE(load_login_config(file_).has_value());
}

TEST_F(LoginFile, SizeLimitsFromBothSides) {
    const std::string head = R"({"endpoint":"https://svc.example","cookie":"tessil_session=abc","csrfToken":"tok"})";
    // Trailing spaces are valid JSON, so the padding changes the size and nothing else: exactly
    // the limit loads, one byte more does not.
    write(head + std::string(kMaxConfigFileBytes - head.size(), ' '));
    EXPECT_TRUE(load_login_config(file_).has_value());
    write(head + std::string(kMaxConfigFileBytes - head.size() + 1, ' '));
    EXPECT_EQ(load_login_config(file_), std::unexpected(invalid(kBadSize)));

    // The written text is at most one byte short of the limit (the line feed).
    auto config = sample();
    // Each added "x" lengthens the JSON by one byte, as it needs no escape. Padding by limit - 1 -
    // base therefore gives a text of limit - 1, and the line feed fills the file to the limit.
    const std::size_t base = config_json(config).size();
    config.csrfToken += std::string(kMaxConfigFileBytes - 1 - base, 'x');
    ASSERT_EQ(config_json(config).size(), kMaxConfigFileBytes - 1);
    ASSERT_TRUE(save_login_config(config, file_).has_value());
    EXPECT_EQ(fs::file_size(file_), kMaxConfigFileBytes);
    config.csrfToken += "x";
    EXPECT_EQ(save_login_config(config, file_), std::unexpected(invalid(kBadSize)));
    EXPECT_EQ(fs::file_size(file_), kMaxConfigFileBytes);
}

TEST_F(LoginFile, PermissionsLinksAndOwners) {
    const std::string good = R"({"endpoint":"https://svc.example","cookie":"tessil_session=abc","csrfToken":"tok"})";
    write(good, 0644);
    EXPECT_EQ(load_login_config(file_), std::unexpected(invalid(kTooOpen)));
    // Owner read alone is enough: the check is for modes that are too wide, not for exactly 0600.
    write(good, 0400);
    EXPECT_TRUE(load_login_config(file_).has_value());
    write(good, 0600);
    // The file is back at 0600 here, so the refusal can come only from the folder.
    chmod(folder_.c_str(), 0755);
    EXPECT_EQ(load_login_config(file_), std::unexpected(invalid(kTooOpen)));
    chmod(folder_.c_str(), 0700);

    // A link to a private file is still refused, and so is a linked folder.
    const auto real = folder_ / "real.json";
    fs::rename(file_, real);
    fs::create_symlink(real, file_);
    EXPECT_EQ(load_login_config(file_), std::unexpected(invalid(kNotPlain)));
    // The save must not write through the link either; the next check reads the link's target to
    // prove it.
    EXPECT_EQ(save_login_config(sample(), file_), std::unexpected(invalid(kNotPlain)));
    EXPECT_EQ(read_login_file(real), good);
    fs::remove(file_);
    fs::rename(real, file_);
    const auto linked = dir_.path() / "linked";
    fs::create_directory_symlink(folder_, linked);
    // The file behind this path is a plain one with a good mode, so the linked folder alone causes
    // the refusal.
    EXPECT_EQ(load_login_config(linked / "authoring.json"), std::unexpected(invalid(kNotPlain)));

    // A too-open target is not repaired by a save, and nothing is left behind.
    write(good, 0644);
    EXPECT_EQ(save_login_config(sample(), file_), std::unexpected(invalid(kTooOpen)));
    EXPECT_EQ(read_login_file(file_), good);
    EXPECT_EQ(names(), (std::vector<std::string>{"authoring.json"}));
}

TEST_F(LoginFile, MissingFilesAndDelete) {
    EXPECT_EQ(load_login_config(file_), std::unexpected(config_io()));
    // Deleting a missing file is an error, not a silent success.
    EXPECT_EQ(delete_login_config(file_), std::unexpected(config_io()));
    ASSERT_TRUE(save_login_config(sample(), file_).has_value());
    // The edit mode has a file of its own beside the login file, so it has to survive the deletion
    // of the login.
    ASSERT_TRUE(save_edit_mode(file_, DraftEditMode::Copy).has_value());
    ASSERT_TRUE(delete_login_config(file_).has_value());
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(load_edit_mode(file_), DraftEditMode::Copy);
    EXPECT_EQ(read_login_file(edit_mode_file_path(file_)), "\"copy\"\n");
}

TEST_F(LoginFile, RelativePathsResolveAgainstTheWorkingDirectory) {
    // The working directory belongs to the whole process. It is restored before the ASSERTs, since
    // a failing one returns at once and would leave later tests inside a folder that is about to
    // be removed.
    const auto old = fs::current_path();
    fs::current_path(dir_.path());
    auto saved = save_login_config(sample(), ".config/corvalen/authoring.json");
    auto loaded = load_login_config(".config/corvalen/authoring.json");
    fs::current_path(old);
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(fs::exists(dir_.path() / ".config/corvalen/authoring.json"));
}

}  // namespace
}  // namespace corvalen::authoring
