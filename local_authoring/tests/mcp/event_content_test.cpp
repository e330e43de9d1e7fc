// The guide's table of triggers says what each event carries; the page's
// list of the events' contents (web/src/editor/event-members.ts, copied to
// web/tests/fixtures/event-content.json) is the one the conditions offer
// and the session's builders are held to. The two must name the same
// payload members for every event.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corvalen/local_authoring/mcp_results.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;
using testing::read_text;

std::vector<std::string> split_cells(const std::string& row) {
    std::vector<std::string> cells;
    std::size_t at = row.find('|') + 1;
    while (at < row.size()) {
        const std::size_t end = row.find('|', at);
        if (end == std::string::npos) break;
        std::string cell = row.substr(at, end - at);
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        at = end + 1;
    }
    return cells;
}

// Every `name` written in backquotes in a cell.
std::set<std::string> quoted_names(const std::string& cell) {
    std::set<std::string> names;
    for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
        const std::size_t end = cell.find('`', at + 1);
        if (end == std::string::npos) break;
        names.insert(cell.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return names;
}

// The guide's trigger rows: the event type (its quotes taken off) and the
// members its payload column names. An author's own events carry what
// they were given and are left out.
std::map<std::string, std::set<std::string>> guide_payloads(const std::string& guide) {
    const std::string heading = "### 出来事（trigger）の種類";
    std::size_t at = guide.find(heading);
    std::map<std::string, std::set<std::string>> rows;
    if (at == std::string::npos) return rows;
    const std::size_t end = guide.find("\n#", at + heading.size());
    std::size_t line_start = guide.find('\n', at) + 1;
    while (line_start < end) {
        const std::size_t line_end = guide.find('\n', line_start);
        const std::string line = guide.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        if (!line.starts_with("| \"")) continue;
        const auto cells = split_cells(line);
        const std::string type = cells.front().substr(1, cells.front().size() - 2);
        if (type.starts_with("custom.")) continue;
        rows[type] = quoted_names(cells.back());
    }
    return rows;
}

TEST(EventContent, TheGuidesTriggerTableNamesThePayloadMembersThePageLists) {
    const Json table = json_text(read_text(std::filesystem::path(CORVALEN_WEB_FIXTURES) / "event-content.json"));
    auto guide = authoring_guide_topic("guide");
    ASSERT_TRUE(guide) << guide.error().message;
    const auto rows = guide_payloads(*guide);
    std::set<std::string> listed;
    for (const auto& [type, content] : table.items()) {
        listed.insert(type);
        std::set<std::string> payload;
        for (const Json& name : content["payload"]) payload.insert(name.get<std::string>());
        const auto row = rows.find(type);
        ASSERT_NE(row, rows.end()) << type << " has no row in the guide's trigger table";
        EXPECT_EQ(row->second, payload) << type;
    }
    std::set<std::string> in_guide;
    for (const auto& [type, names] : rows) in_guide.insert(type);
    EXPECT_EQ(in_guide, listed);
}

// The reading of the guide's table, on a small one: a table row's type and
// its payload column's names; rows of an author's own events and lines
// outside the table are left out.
TEST(EventContent, TheGuidesRowsAreReadByTypeAndPayloadColumn) {
    const std::string guide =
        "## 前\n| \"x.before\" | a | b | `no` |\n"
        "### 出来事（trigger）の種類\n\n"
        "| type | 起きるとき | `object_id` | 出来事の `payload` |\n|---|---|---|---|\n"
        "| \"area.entered\" | 入った | 範囲 | 参加者なら `participant_id` と `area_object_id`。物体なら `object_id` |\n"
        "| \"timer.elapsed\" | 終わった | 省略 | `id`（タイマーのID） |\n"
        "| \"custom.～\" | 独自 | 任意 | そのもの `any` |\n"
        "\n## 次\n| \"x.after\" | a | b | `no` |\n";
    const std::map<std::string, std::set<std::string>> expected = {
        {"area.entered", {"area_object_id", "object_id", "participant_id"}},
        {"timer.elapsed", {"id"}},
    };
    EXPECT_EQ(guide_payloads(guide), expected);
}

}  // namespace
}  // namespace corvalen::local_authoring
