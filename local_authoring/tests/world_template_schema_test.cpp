// The document a new project starts from must be valid against the published
// world-document schema, as judged by Python's jsonschema.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "corvalen/local_authoring/world_template.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/schema.h"
#include "corvalen/protocol/schema_documents.h"

namespace corvalen::local_authoring {
namespace {

namespace fs = std::filesystem;

// Returns void because ASSERT_TRUE needs it. A failure leaves this helper, not the calling test.
void write_template_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

TEST(WorldTemplateSchema, DefaultTemplateIsAValidWorldDocument) {
    std::random_device rd;
    const fs::path folder = fs::temp_directory_path() / ("corvalen-template-check-" + std::to_string(rd()));
    // False for a folder that already exists, so the test stops before Cleanup could delete a
    // folder it did not make.
    ASSERT_TRUE(fs::create_directory(folder));
    // Removes the folder on early returns from a failed ASSERT as well.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{folder};

    write_template_text(folder / "world-document.json",
               protocol::schema_document_file_text(protocol::world_document_root_schema()));
    Json cases = Json::array();
    // The empty name is tried too, since the template must stay valid whatever the name holds.
    for (Json document : {default_world_document("新しいワールド"), default_world_document("")}) {
        cases.push_back({{"document", "world-document"}, {"definition", nullptr},
                         {"instance", std::move(document)}, {"valid", true}});
    }
    write_template_text(folder / "cases.json", to_compact_json(cases));

    // The quotes keep paths with spaces whole, and 2>&1 brings the script's error output into the
    // failure message.
    const std::string command = std::string("\"") + CORVALEN_PYTHON3 + "\" \"" + CORVALEN_SCHEMA_CHECK_SCRIPT +
                                "\" \"" + folder.string() + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
    // Exit status 0 alone would also pass a run that checked nothing. The 2 matches the documents
    // in the loop above and must change with them.
    EXPECT_NE(output.find("2 cases, 0 failures"), std::string::npos) << output;
}

}  // namespace
}  // namespace corvalen::local_authoring
