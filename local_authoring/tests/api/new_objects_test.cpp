// The objects the editor window makes from its add menu: every kind, with
// the components a new one starts with, must go through the real draft
// command and the document rules. The window's kinds table writes the same
// shapes to web/tests/fixtures/new-objects.json, and its own test checks
// that the file still equals the table, so the two cannot drift apart.

#include <gtest/gtest.h>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/validation/document.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::bytes_of;
using testing::make_wav;
using testing::read_json;

// The asset id the fixture names wherever a kind plays an asset.
constexpr std::string_view kSampleAsset = "asset.sample";

std::string new_member_text(const Json& value, const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Replaces the fixture's sample asset id wherever it stands.
void name_asset(Json& value, const std::string& asset) {
    if (value.is_string() && value.get<std::string>() == kSampleAsset) value = asset;
    if (value.is_object() || value.is_array()) {
        for (auto& member : value) name_asset(member, asset);
    }
}

class NewObjectsTest : public testing::NewProjectTest {
protected:
    NewObjectsTest() : NewProjectTest("追加の世界") {}

    Json ok(std::string_view method, const std::string& path, Json body = Json::object(),
            std::optional<std::span<const std::uint8_t>> raw = std::nullopt) {
        auto answer = handle_api_request(session, method, path, std::move(body), raw);
        EXPECT_TRUE(answer.has_value()) << method << " " << path << ": "
                                        << (answer ? "" : format_local_error(answer.error()));
        return answer ? *answer : Json(nullptr);
    }

    std::string upload_wav() {
        const std::string wav = make_wav(800);
        const Json intent = ok("POST", "/api/assets/upload-intents",
                               {{"name", "beep"}, {"kind", "audio"}, {"mime_type", "audio/wav"}, {"size", wav.size()}});
        const std::string id = new_member_text(intent, "id");
        ok("PUT", "/api/assets/" + id + "/upload", nullptr, bytes_of(wav));
        ok("POST", "/api/assets/" + id + "/complete");
        return id;
    }

    // A ready effect asset: the audio record with the effect's kind, since
    // the draft reads only the catalogue record of an asset it is given.
    std::string effect_like(const std::string& audio) {
        Json record = session.state.assets.at(audio);
        const std::string id = audio + "fx";
        record["id"] = id;
        record["kind"] = "effect";
        record["mime_type"] = "application/vnd.corvalen.effect+zip";
        session.state.assets[id] = record;
        return id;
    }

    Json draft_document() { return ok("GET", "/api/worlds/" + world + "/drafts/" + draft)["document"]; }
};

TEST_F(NewObjectsTest, EveryKindOfTheAddMenuIsAcceptedByTheDraftAndTheDocumentRules) {
    const Json table = read_json(CORVALEN_WEB_FIXTURES "/new-objects.json");
    ASSERT_EQ(table.size(), 13u);
    const std::string audio = upload_wav();
    const std::string effect = effect_like(audio);
    const std::string root = new_member_text(draft_document(), "root_object_id");
    const std::string scene = new_member_text(draft_document(), "initial_scene_id");
    int n = 0;
    for (const auto& [kind, entry] : table.items()) {
        Json components = entry["components"];
        name_asset(components, kind == "effect" ? effect : audio);
        const std::string id = "object.new_" + kind;
        const Json object = {{"id", id},
                             {"kind", kind},
                             {"name", entry["name"]},
                             {"parent_id", root},
                             {"scene_id", scene},
                             {"transform", {{"position", {1.0, 0.5, -2.0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}}},
                             {"components", components}};
        const Json command = {
            {"operation_id", "add-" + std::to_string(++n)},
            {"type", "edit.batch"},
            {"payload", {{"operations", Json::array({{{"type", "object.create"}, {"object", object}}})}}}};
        const Json ack = ok("POST", "/api/worlds/" + world + "/drafts/" + draft + "/commands", command);
        ASSERT_FALSE(ack.is_null()) << kind;
        const Json stored = draft_document()["objects"][id];
        EXPECT_EQ(new_member_text(stored, "kind"), kind);
        EXPECT_TRUE(json_equal(stored["components"], components)) << kind << ": " << to_compact_json(stored);
    }
    const Json document = draft_document();
    const auto checked = validation::validate_world_document(document);
    EXPECT_TRUE(checked) << (checked ? "" : checked.error().message);
}

}  // namespace
}  // namespace corvalen::local_authoring
