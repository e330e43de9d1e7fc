#pragma once
// A project with one draft, driven through the local API's routes of that
// draft the way the editor's browser drives them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/validation/action_rules.h"
#include "test_support.h"

namespace corvalen::local_authoring::testing {

// Declares every feature the document uses, as the editor does on save.
inline void declare_features(Json& document) {
    Json features = Json::array();
    for (const auto& feature : validation::collect_document_capabilities(document)) features.push_back(feature);
    document["feature_declarations"] = std::move(features);
}

class DraftRoutesTest : public ::testing::Test {
protected:
    // Creates the project; the draft is the project's active one.
    void create(std::string_view world_name) {
        auto created = create_project_session(dir / "world", std::string(world_name));
        ASSERT_TRUE(created.has_value()) << format_local_error(created.error());
        session = std::move(*created);
        world = session.state.world["id"].get<std::string>();
        draft = session.state.active_draft_id;
    }

    Json& document() { return session.state.drafts[draft]["document"]; }

    // Declares the document's features and commits the project.
    void commit_document() {
        declare_features(document());
        ASSERT_TRUE(commit_project_state(session.root, session.state));
        revision = session.state.drafts[draft]["draft_revision"];
    }

    std::expected<Json, LocalApiError> call(std::string_view method, const std::string& tail, Json body = Json::object()) {
        return handle_api_request(session, method, "/api/worlds/" + world + "/drafts/" + draft + tail, std::move(body));
    }

    Json ok(std::string_view method, const std::string& tail, Json body = Json::object()) {
        auto answer = call(method, tail, std::move(body));
        EXPECT_TRUE(answer.has_value()) << method << " " << tail << ": "
                                        << (answer ? "" : format_local_error(answer.error()));
        return answer ? *answer : Json(nullptr);
    }

    TempDir dir;
    ProjectSession session;
    std::string world;
    std::string draft;
    Json revision;
};

}  // namespace corvalen::local_authoring::testing
