/*
 * Runs the functions that build, merge and remove the local server entry in an MCP client's JSON
 * or TOML text, and compares their results with literal expected texts. Where a new document comes
 * out, the two tables of merges and removals also have Python parse the old and new texts, so that
 * a splice which looks right but changes the meaning fails too. The merge table runs every result
 * through the same merge again, which must then report no change. Refusals are checked by their
 * exact message, because one message stands for a document that can't be used and the other for an
 * entry under the same name that must not be touched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/desktop/mcp_config_format.h"
#include "desktop/mcp_config_python.h"

namespace corvalen::desktop::mcp_config {
namespace {

using testing::python_read;
using testing::PythonFormat;
using Kind = EntryMerge::Kind;

// The three entries share one program path and differ only in their arguments. That lets a merge
// of one over another count as a replacement, while a removal, which compares the arguments too,
// refuses.
const Entry kRegistered{"/opt/corvalen/corvalen-desktop", {"--mcp", "--registered"}};
// The non-ASCII folder puts multi-byte characters into the spliced text, so offsets counted in
// bytes and in characters differ.
const Entry kProject{"/opt/corvalen/corvalen-desktop", {"--mcp", "--project", "/home/作者/ワールド"}};
const Entry kOtherProject{"/opt/corvalen/corvalen-desktop", {"--mcp", "--project", "/srv/other"}};

PythonFormat python_format(ConfigFormat format) {
    return format == ConfigFormat::Toml ? PythonFormat::Toml : PythonFormat::Json;
}

// Python reads the new text as the old document with the entry set (or,
// without an entry, removed) under the servers key.
void expect_document_with(std::string_view old_text, std::string_view new_text, ConfigFormat format,
                          const std::optional<Entry>& entry) {
    // The two formats spell the servers key differently, and the entry name below it is the same
    // in both.
    const std::string servers = format == ConfigFormat::Toml ? "mcp_servers" : "mcpServers";
    // Empty text isn't valid JSON for Python, so an empty old text stands for a document without
    // members. This lets the same check serve a whole generated config, which has no predecessor.
    auto old_document = old_text.empty() ? std::optional<Json>(Json::object()) : python_read(old_text, python_format(format));
    // A failed ASSERT leaves only this helper, and the calling test goes on with its next
    // statement. ASSERT also needs a function that returns void.
    ASSERT_TRUE(old_document) << old_text;
    auto new_document = python_read(new_text, python_format(format));
    ASSERT_TRUE(new_document) << "Python refuses:\n" << new_text;
    Json expected = *old_document;
    if (entry) {
        // The entry is set as a whole, so nothing of an earlier entry under this name may survive.
        // The index operator creates the servers object when the old document had none.
        expected[servers]["corvalen-local"] = Json{{"command", entry->command}, {"args", entry->args}};
    } else {
        expected[servers].erase("corvalen-local");
        // Both outcomes of removing the last server are accepted: a cut TOML section takes the
        // servers table with it, while JSON and inline tables keep an empty one. The key is
        // dropped from the expectation only if the new document lacks it too.
        if (expected[servers].empty() && !new_document->contains(servers)) expected.erase(servers);
    }
    EXPECT_TRUE(json_equal(expected, *new_document)) << to_compact_json(expected) << "\n" << to_compact_json(*new_document);
}

// Gives both writers one call, so that a table row can choose its format. The error side carries
// the refusal message.
std::expected<EntryMerge, std::string> merge(ConfigFormat format, const Entry& entry, std::string_view text) {
    return format == ConfigFormat::Toml ? write_mcp_client_toml(entry, text) : write_mcp_client_config(entry, text);
}

TEST(McpEntry, BuildsFromProgramPathAndOptionalFolder) {
    EXPECT_EQ(build_local_server_entry("/opt/c", std::nullopt), (Entry{"/opt/c", {"--mcp", "--registered"}}));
    EXPECT_EQ(build_local_server_entry("/opt/c", "/w/ä"), (Entry{"/opt/c", {"--mcp", "--project", "/w/ä"}}));
    // Covers an empty and a relative path, control characters, and bytes that aren't UTF-8. The
    // explicit length 4 keeps the NUL inside the string, which would otherwise end at "/a". The
    // bytes C2 85 and C2 9F decode to U+0085 and U+009F, inside the block of control characters
    // that ends at U+009F.
    const std::string bad_paths[] = {"", "relative/c", "/a\nb", "/a\tb", std::string("/a\0b", 4), "/a\x7f",
                                     "/a\xc2\x85", "/a\xc2\x9f", "/\xff\xfe"};
    for (const auto& bad : bad_paths) {
        EXPECT_EQ(build_local_server_entry(bad, std::nullopt), std::unexpected(std::string(kPathMessage))) << bad;
        // An empty folder is a bad path and not the same as no folder: it is refused and doesn't
        // fall back to the registered form.
        EXPECT_EQ(build_local_server_entry("/opt/c", bad), std::unexpected(std::string(kPathMessage))) << bad;
    }
    // U+00A0 is the first character above the excluded block.
    EXPECT_TRUE(build_local_server_entry("/a\xc2\xa0", std::nullopt).has_value());
}

TEST(McpEntry, LocalArgumentLists) {
    using Args = std::vector<std::string>;
    EXPECT_TRUE(matches_local_mcp_args(Args{"--mcp", "--registered"}));
    // The folder only has to be an absolute path; it needn't belong to a known project.
    EXPECT_TRUE(matches_local_mcp_args(Args{"--mcp", "--project", "/any"}));
    // The match is exact in length, letter case and spacing: a missing or extra argument, "--MCP"
    // or a leading space is enough to fail. A folder that is empty or relative fails as well.
    for (const Args& args : {Args{}, Args{"--mcp"}, Args{"--mcp", "--project"}, Args{"--mcp", "--project", ""},
                             Args{"--mcp", "--project", "rel"}, Args{"--MCP", "--registered"},
                             Args{"--mcp", " --registered"}, Args{"--mcp", "--registered", "x"},
                             Args{"--mcp", "--project", "/a", "/b"}}) {
        EXPECT_FALSE(matches_local_mcp_args(args));
    }
}

TEST(McpEntry, JsonEntryConfigText) {
    const std::string text = json_entry_config(kRegistered);
    // The exact text fixes the two-space indent, "args" ahead of "command", and no line feed after
    // the last brace.
    EXPECT_EQ(text,
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"corvalen-local\": {\n"
              "      \"args\": [\n"
              "        \"--mcp\",\n"
              "        \"--registered\"\n"
              "      ],\n"
              "      \"command\": \"/opt/corvalen/corvalen-desktop\"\n"
              "    }\n"
              "  }\n"
              "}");
    // JSON escaping for the quotation mark and the backslash; UTF-8 as it is.
    EXPECT_NE(json_entry_config(Entry{"/a \"q\" \\ é", {"--mcp"}}).find("\"command\": \"/a \\\"q\\\" \\\\ é\"\n"),
              std::string::npos);
    expect_document_with("", json_entry_config(kProject), ConfigFormat::Json, kProject);
}

TEST(McpEntry, TomlEntryConfigText) {
    // Unlike the JSON text, this one puts the command first and ends with a line feed. The merge
    // rows append this same text, so a change here shows up there too.
    EXPECT_EQ(toml_entry_config(kRegistered),
              "[mcp_servers.corvalen-local]\n"
              "command = \"/opt/corvalen/corvalen-desktop\"\n"
              "args = [\"--mcp\", \"--registered\"]\n");
    // Quotation marks and a backslash must be escaped in a TOML basic string as well. Here
    // Python's reading decides, so the test doesn't depend on which escape is written.
    const Entry quoted{"/a \"q\" \\ é", {"--mcp", "--project", "/w/\"x\""}};
    expect_document_with("", toml_entry_config(quoted), ConfigFormat::Toml, quoted);
    expect_document_with("", json_entry_config(quoted), ConfigFormat::Json, quoted);
}

// Merges that add or replace: the exact new text, and Python's reading.
struct MergeCase {
    // Goes into the trace of a failure, to tell which row of the table it came from.
    const char* name;
    ConfigFormat format;
    std::string old_text;
    Entry entry;
    Kind kind;
    std::string new_text;
};

// Builds the expected texts from a few fragments, one for each place an entry can land in: a new
// servers object, an existing one, a TOML section or an inline table.
std::vector<MergeCase> merge_cases() {
    // The member order depends on the place. An entry put into an existing servers object has the
    // command first, while a servers object made from nothing, as in the next constant, has the
    // arguments first.
    const std::string reg_compact = "{\"command\":\"/opt/corvalen/corvalen-desktop\",\"args\":[\"--mcp\",\"--registered\"]}";
    const std::string reg_value = "{\"corvalen-local\":{\"args\":[\"--mcp\",\"--registered\"],\"command\":\"/opt/corvalen/corvalen-desktop\"}}";
    const std::string proj_compact =
        "{\"command\":\"/opt/corvalen/corvalen-desktop\",\"args\":[\"--mcp\",\"--project\",\"/home/作者/ワールド\"]}";
    const std::string toml_section = toml_entry_config(kRegistered);
    // A servers table written inline is closed and can't be extended by a later section, so the
    // entry has to go inside its braces.
    const std::string toml_inline =
        "corvalen-local = { command = \"/opt/corvalen/corvalen-desktop\", args = [\"--mcp\", \"--registered\"] }";
    const ConfigFormat J = ConfigFormat::Json;
    const ConfigFormat T = ConfigFormat::Toml;
    // All bytes outside the splice stay as they were, including CRLF, comments and numbers such as
    // 1.0 and -0. A new JSON member goes directly before the closing brace, so its comma can land
    // at the start of a line. A TOML section is set off by exactly one blank line: a text ending
    // in one line feed gets one more, a text ending in two gets none, and a text without a final
    // line feed gets two. In a CRLF text the added lines end in CRLF as well.
    return {
        {"json empty object", J, "{}", kRegistered, Kind::Added, "{\"mcpServers\":" + reg_value + "}"},
        {"json blank object", J, "{ \n }\n", kRegistered, Kind::Added, "{ \n \"mcpServers\":" + reg_value + "}\n"},
        {"json member", J, "{\n  \"theme\": \"dark\"\n}\n", kRegistered, Kind::Added,
         "{\n  \"theme\": \"dark\"\n,\"mcpServers\":" + reg_value + "}\n"},
        {"json empty servers", J, "{\"mcpServers\": {}}", kRegistered, Kind::Added,
         "{\"mcpServers\": {\"corvalen-local\":" + reg_compact + "}}"},
        {"json other server", J, "{\r\n  \"mcpServers\": {\r\n    \"x\": {\"command\": \"/x\"}\r\n  },\r\n  \"z\": [1.0, -0]\r\n}",
         kRegistered, Kind::Added,
         "{\r\n  \"mcpServers\": {\r\n    \"x\": {\"command\": \"/x\"}\r\n  ,\"corvalen-local\":" + reg_compact +
             "},\r\n  \"z\": [1.0, -0]\r\n}"},
        {"json other project", J,
         "{\"mcpServers\":{\"corvalen-local\":{\"args\":[\"--mcp\",\"--project\",\"/srv/other\"],\"command\":\"/opt/corvalen/corvalen-desktop\"}, \"y\": 1}}",
         kProject, Kind::Replaced, "{\"mcpServers\":{\"corvalen-local\":" + proj_compact + ", \"y\": 1}}"},
        {"json common to individual", J, "{\"mcpServers\":{\"corvalen-local\":[\"/opt/corvalen/corvalen-desktop\",[\"--mcp\",\"--registered\"]]}}",
         kProject, Kind::Replaced, "{\"mcpServers\":{\"corvalen-local\":" + proj_compact + "}}"},
        {"toml empty", T, "", kRegistered, Kind::Added, toml_section},
        {"toml key", T, "model = \"o3\"\n", kRegistered, Kind::Added, "model = \"o3\"\n\n" + toml_section},
        {"toml blank line kept single", T, "model = \"o3\"\n\n", kRegistered, Kind::Added, "model = \"o3\"\n\n" + toml_section},
        {"toml no final line feed", T, "model = \"o3\" # 注釈", kRegistered, Kind::Added,
         "model = \"o3\" # 注釈\n\n" + toml_section},
        {"toml crlf", T, "a = 1\r\n", kRegistered, Kind::Added,
         "a = 1\r\n\r\n[mcp_servers.corvalen-local]\r\ncommand = \"/opt/corvalen/corvalen-desktop\"\r\nargs = [\"--mcp\", \"--registered\"]\r\n"},
        {"toml other sections", T, "# 設定\n[mcp_servers.other]\ncommand = \"/x\" # keep\n\n[mcp_servers.'third']\ncommand = 'y'\n",
         kRegistered, Kind::Added,
         "# 設定\n[mcp_servers.other]\ncommand = \"/x\" # keep\n\n[mcp_servers.'third']\ncommand = 'y'\n\n" + toml_section},
        {"toml empty header", T, "[mcp_servers]\n", kRegistered, Kind::Added, "[mcp_servers]\n\n" + toml_section},
        {"toml inline", T, "mcp_servers = { other = { command = \"/é\" } } # c\n", kRegistered, Kind::Added,
         "mcp_servers = { other = { command = \"/é\" }, " + toml_inline + " } # c\n"},
        {"toml empty inline", T, "mcp_servers = {}\nx = 1\n", kRegistered, Kind::Added,
         "mcp_servers = { " + toml_inline + " }\nx = 1\n"},
        {"toml replace section", T,
         "[mcp_servers.corvalen-local]\ncommand = \"/opt/corvalen/corvalen-desktop\"\nargs = [\"--mcp\", \"--registered\"] # 共通\n[x]\n",
         kProject, Kind::Replaced,
         "[mcp_servers.corvalen-local]\ncommand = \"/opt/corvalen/corvalen-desktop\"\nargs = [\"--mcp\", \"--project\", \"/home/作者/ワールド\"] # 共通\n[x]\n"},
        // Columns count code points: the array stands after non-ASCII text on its line.
        {"toml replace inline after non-ascii", T,
         "\"名前\" = \"ä漢😀\"\nmcp_servers = { \"ü😀漢\" = 1, corvalen-local = { command = \"/opt/corvalen/corvalen-desktop\", args = [ \"--mcp\", \"--project\", \"/ß/漢\" ] } }\n",
         kRegistered, Kind::Replaced,
         "\"名前\" = \"ä漢😀\"\nmcp_servers = { \"ü😀漢\" = 1, corvalen-local = { command = \"/opt/corvalen/corvalen-desktop\", args = [\"--mcp\", \"--registered\"] } }\n"},
        {"toml replace multiline array with bom", T,
         "\xEF\xBB\xBF[mcp_servers.corvalen-local]\nargs = [\n  \"--mcp\",\n  \"--registered\",\n]\ncommand = \"/opt/corvalen/corvalen-desktop\"\n",
         kProject, Kind::Replaced,
         "\xEF\xBB\xBF[mcp_servers.corvalen-local]\nargs = [\"--mcp\", \"--project\", \"/home/作者/ワールド\"]\ncommand = \"/opt/corvalen/corvalen-desktop\"\n"},
    };
}

TEST(McpEntryMerge, AddsAndReplacesBySplicing) {
    for (const auto& c : merge_cases()) {
        SCOPED_TRACE(c.name);
        auto result = merge(c.format, c.entry, c.old_text);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->kind, c.kind);
        // The text is present only when there is something to write; an unchanged result carries
        // none.
        ASSERT_TRUE(result->text);
        EXPECT_EQ(*result->text, c.new_text);
        expect_document_with(c.old_text, *result->text, c.format, c.entry);
        // Merging again finds exactly this entry.
        EXPECT_EQ(merge(c.format, c.entry, *result->text), (EntryMerge{Kind::Unchanged, std::nullopt}));
    }
}

TEST(McpEntryMerge, FindsTheIdenticalEntryInEveryForm) {
    const std::pair<ConfigFormat, std::string> texts[] = {
        {ConfigFormat::Json, "{\"mcpServers\":{\"corvalen-local\":{\"args\":[\"--mcp\",\"--registered\"],\"command\":\"/opt/corvalen/corvalen-desktop\"}}}"},
        {ConfigFormat::Json, "{\"mcpServers\":{\"corvalen-\\u006cocal\":[\"/opt/corvalen/corvalen-desktop\",[\"--mcp\",\"--registered\"]]}}"},
        {ConfigFormat::Toml, toml_entry_config(kRegistered)},
        {ConfigFormat::Toml, "[mcp_servers]\n\"corvalen-local\" = {args=['--mcp','--registered'],command='/opt/corvalen/corvalen-desktop'}\n"},
    };
    for (const auto& [format, text] : texts) {
        EXPECT_EQ(merge(format, kRegistered, text), (EntryMerge{Kind::Unchanged, std::nullopt})) << text;
    }
}

TEST(McpEntryMerge, RefusesUnreadableAndSameNameTexts) {
    // U is for a document that doesn't parse or whose servers key can't take an entry. S is for a
    // readable document whose corvalen-local isn't one the merge may replace.
    const std::string U(kUnreadableMessage);
    const std::string S(kSameNameMessage);
    const std::string cmd = "\"command\":\"/opt/corvalen/corvalen-desktop\"";
    // Empty text is refused here, although an empty TOML text takes a section. Repeated keys make
    // the document unreadable even when their values are equal, but a command repeated inside the
    // entry gives the same-name message. An entry may be replaced only if it has the same program
    // path, arguments of a known form and no further member; an "env" or the path "/old/place" is
    // enough to keep it.
    const std::pair<std::string, std::string> json_cases[] = {
        {"", U},
        {" \n", U},
        {"[]", U},
        {"{\"a\":1} x", U},
        {"{\"a\":1,\"a\":2}", U},
        {"{\"mcpServers\":{},\"mcpServers\":{}}", U},
        {"{\"mcpServers\":null}", U},
        {"{\"mcpServers\":[]}", U},
        {"{\"mcpServers\":\"x\"}", U},
        {"{\"mcpServers\":{\"a\":1,\"a\":1}}", U},
        {"{\"a\":\"\xff\"}", U},
        {"{\"mcpServers\":{\"corvalen-local\":null}}", S},
        {"{\"mcpServers\":{\"corvalen-local\":{" + cmd + "}}}", S},
        {"{\"mcpServers\":{\"corvalen-local\":{" + cmd + ",\"args\":[\"--mcp\",\"--registered\"],\"env\":{}}}}", S},
        {"{\"mcpServers\":{\"corvalen-local\":{" + cmd + "," + cmd + "}}}", S},
        {"{\"mcpServers\":{\"corvalen-local\":{" + cmd + ",\"args\":[\"--mcp\",1]}}}", S},
        {"{\"mcpServers\":{\"corvalen-local\":{\"command\":\"/old/place\",\"args\":[\"--mcp\",\"--registered\"]}}}", S},
        {"{\"mcpServers\":{\"corvalen-local\":{" + cmd + ",\"args\":[\"--mcp\",\"--workspace\",\"/w\"]}}}", S},
        {"{\"mcpServers\":{\"corvalen-local\":[\"/opt/corvalen/corvalen-desktop\"]}}", S},
    };
    for (const auto& [text, message] : json_cases) {
        EXPECT_EQ(write_mcp_client_config(kProject, text), std::unexpected(message)) << text;
    }
    // Has no arguments on purpose: alone it is the row for an incomplete entry, and the other rows
    // append the line under test.
    const std::string section = "[mcp_servers.corvalen-local]\ncommand = \"/opt/corvalen/corvalen-desktop\"\n";
    // The same rules hold in TOML. Dotted keys are refused either way, but the message depends on
    // where they stand: spreading the servers table gives U, spreading the entry itself gives S.
    const std::pair<std::string, std::string> toml_cases[] = {
        {"a = ", U},
        {"a = 1\na = 2\n", U},
        {"mcp_servers = \"x\"\n", U},
        {"mcp_servers = []\n", U},
        {"[[mcp_servers]]\nname = \"x\"\n", U},
        // A servers table spread over dotted keys can't take a section without reformatting.
        {"mcp_servers.other.command = \"/x\"\n", U},
        {"[mcp_servers]\ncorvalen-local.command = \"/opt/corvalen/corvalen-desktop\"\ncorvalen-local.args = [\"--mcp\", \"--registered\"]\n", S},
        {section, S},
        {section + "args = [\"--mcp\", \"--registered\"]\nenv = { A = \"1\" }\n", S},
        {section + "args = [\"--mcp\", 1]\n", S},
        {section + "args = \"--mcp\"\n", S},
        {"[mcp_servers.corvalen-local]\ncommand = \"/moved\"\nargs = [\"--mcp\", \"--registered\"]\n", S},
        {section + "args = [\"--mcp\", \"--project\", \"rel\"]\n", S},
        {"[mcp_servers]\ncorvalen-local = 3\n", S},
    };
    for (const auto& [text, message] : toml_cases) {
        EXPECT_EQ(write_mcp_client_toml(kProject, text), std::unexpected(message)) << text;
    }
}

// Needs no entry or kind, since each row removes the same project entry and succeeds.
struct RemovalCase {
    const char* name;
    ConfigFormat format;
    std::string old_text;
    std::string new_text;
};

TEST(McpEntryRemoval, RemovesExactlyThisWorldsEntry) {
    const std::string proj = "{\"args\":[\"--mcp\",\"--project\",\"/home/作者/ワールド\"],\"command\":\"/opt/corvalen/corvalen-desktop\"}";
    const std::string proj_inline =
        "corvalen-local = { command = \"/opt/corvalen/corvalen-desktop\", args = [\"--mcp\", \"--project\", \"/home/作者/ワールド\"] }";
    const ConfigFormat J = ConfigFormat::Json;
    const ConfigFormat T = ConfigFormat::Toml;
    const RemovalCase cases[] = {
        {"json only entry", J, "{\n  \"mcpServers\": {\n    \"corvalen-local\": " + proj + "\n  },\n  \"a\": 1\n}\n",
         "{\n  \"mcpServers\": {},\n  \"a\": 1\n}\n"},
        {"json others kept", J, "{\"mcpServers\": {\"z\": { \"command\" : \"/z\" }, \"corvalen-local\": " + proj + ", \"\\u00e9\": [ 1 ]}}",
         "{\"mcpServers\": {\"z\":{ \"command\" : \"/z\" },\"é\":[ 1 ]}}"},
        {"toml last section", T, "model = \"o3\"\n\n" + toml_entry_config(kProject), "model = \"o3\"\n"},
        {"toml middle section", T,
         "a = 1\n[mcp_servers.corvalen-local] # ours\ncommand = \"/opt/corvalen/corvalen-desktop\"\n# between\nargs = [\"--mcp\", \"--project\", \"/home/作者/ワールド\"]\n# kept\n[b]\nc = 2\n",
         "a = 1\n# kept\n[b]\nc = 2\n"},
        {"toml only section", T, toml_entry_config(kProject), ""},
        {"toml key line", T, "[mcp_servers]\nx = 1\n  " + proj_inline + " # ours\ny = 2\n", "[mcp_servers]\nx = 1\ny = 2\n"},
        {"toml inline first", T, "mcp_servers = { " + proj_inline + ", b = 1 }\n", "mcp_servers = { b = 1 }\n"},
        {"toml inline last", T, "mcp_servers = { \"ä\" = 1 , " + proj_inline + " }\n", "mcp_servers = { \"ä\" = 1 }\n"},
        {"toml inline only", T, "mcp_servers = {" + proj_inline + "}\n", "mcp_servers = {}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = remove_local_mcp_entry(kProject, c.old_text, c.format);
        ASSERT_TRUE(result) << result.error();
        // Success has two forms, so both layers are checked before the text is read: the outer one
        // for a refusal, the inner one for nothing to remove.
        ASSERT_TRUE(*result);
        EXPECT_EQ(**result, c.new_text);
        // The row that ends with an empty text is judged by the exact comparison alone.
        if (!c.new_text.empty()) expect_document_with(c.old_text, **result, c.format, std::nullopt);
    }
}

TEST(McpEntryRemoval, NothingToRemoveAndRefusals) {
    for (const auto format : {ConfigFormat::Json, ConfigFormat::Toml}) {
        // An empty TOML text is a valid document without servers, whereas JSON needs at least an
        // object.
        const std::string empty = format == ConfigFormat::Json ? "{\"mcpServers\":{}}" : "";
        auto nothing = remove_local_mcp_entry(kProject, empty, format);
        ASSERT_TRUE(nothing);
        // No value means that nothing has to be written. It differs from an empty string, which is
        // the new text once the only section has been cut.
        EXPECT_EQ(*nothing, std::nullopt);
        const std::string other = format == ConfigFormat::Json ? write_mcp_client_config(kOtherProject, "{}")->text.value()
                                                               : toml_entry_config(kOtherProject);
        // Removal is stricter than merging. A merge replaces an entry for another folder, but a
        // removal for one project must leave the entry of another in place.
        EXPECT_EQ(remove_local_mcp_entry(kProject, other, format), std::unexpected(std::string(kSameNameMessage)));
        const std::string common = format == ConfigFormat::Json ? json_entry_config(kRegistered) : toml_entry_config(kRegistered);
        // The registered entry isn't tied to this project, so a removal for the project refuses it
        // as well.
        EXPECT_EQ(remove_local_mcp_entry(kProject, common, format), std::unexpected(std::string(kSameNameMessage)));
    }
    EXPECT_EQ(remove_local_mcp_entry(kProject, "{\"mcpServers\":1}", ConfigFormat::Json),
              std::unexpected(std::string(kUnreadableMessage)));
    // Spread over dotted keys, the entry can't be cut out with one splice.
    EXPECT_EQ(remove_local_mcp_entry(kProject,
                                     "[mcp_servers]\ncorvalen-local.command = \"/opt/corvalen/corvalen-desktop\"\n"
                                     "corvalen-local.args = [\"--mcp\", \"--project\", \"/home/作者/ワールド\"]\n",
                                     ConfigFormat::Toml),
              std::unexpected(std::string(kSameNameMessage)));
}

}  // namespace
}  // namespace corvalen::desktop::mcp_config
