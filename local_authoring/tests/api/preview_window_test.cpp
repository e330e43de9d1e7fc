// The trial play's answers in the window's form: the objects a view the
// window holds already shows are left out (written as 0, or not at all when
// the answer is a patch on the view the window holds), and put back from
// that view they are the route's own answer, byte for byte.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvalen/domain/browser_host.h"
#include "corvalen/local_authoring/world_template.h"
#include "preview_fixture.h"

namespace corvalen::local_authoring {
namespace {

class PreviewWindow : public testing::DraftRoutesTest {
protected:
    void SetUp() override {
        create("窓の世界");
        for (const char* id : {"object.a", "object.b", "object.c"}) {
            add_template_box(document(), id, id, "mesh", {0.0, 0.5, 0.0}, {0.5, 0.5, 0.5}, "#808080");
        }
        commit_document();
        const std::string text = plain_state();
        ASSERT_FALSE(text.empty());
    }

    std::string path(const std::string& tail) const { return "/api/worlds/" + world + "/drafts/" + draft + tail; }

    // The window's answer to `method` `tail`, read.
    Json window(std::string_view method, const std::string& tail, std::uint64_t held, Json body = Json::object()) {
        auto text = handle_window_request_text(session, method, path(tail), std::move(body), std::nullopt, held);
        EXPECT_TRUE(text.has_value()) << (text ? "" : format_local_error(text.error()));
        if (!text) return Json(nullptr);
        auto read = parse_json_value(*text);
        EXPECT_TRUE(read.has_value());
        return read ? *read : Json(nullptr);
    }

    // The route's own answer of the state route as the window would get it
    // from any other caller; opens the play the first time.
    std::string plain_state() {
        if (!session.preview_host) {
            auto opened = handle_api_request_text(session, "POST", path("/preview"),
                                                  Json::object({{"draft_revision", revision}}));
            EXPECT_TRUE(opened.has_value());
        }
        auto text = handle_api_request_text(session, "GET", path("/preview/state"), Json::object());
        EXPECT_TRUE(text.has_value());
        return text ? *text : std::string();
    }

    // Renames an object of the play's document, as a gimmick's change would.
    void rename(const char* id, const char* name) {
        domain::writable_host_document(*session.preview_host)["objects"][id]["name"] = name;
    }
};

// The view of a window's answer with each left-out object put back from
// `held` (the view the window holds, whole) and, when the answer says they
// are a patch, its entity revisions laid over the held view's.
Json opened(const Json& wrapped, const Json* held) {
    Json view = wrapped.at("answer");
    if (held == nullptr) return view;
    if (!wrapped.at("objects_patch").is_null()) {
        Json objects = held->at("objects");
        for (const auto& [id, object] : view.at("objects").items()) objects[id] = object;
        view["objects"] = std::move(objects);
    }
    for (auto& [id, object] : view["objects"].items()) {
        if (object == 0) object = held->at("objects").at(id);
    }
    if (!wrapped.at("revisions_since").is_null()) {
        Json revisions = held->at("entity_revisions");
        for (const auto& [key, value] : view.at("entity_revisions").items()) {
            if (value.is_null()) {
                revisions.erase(key);
            } else {
                revisions[key] = value;
            }
        }
        view["entity_revisions"] = std::move(revisions);
    }
    return view;
}

std::vector<std::string> left_out(const Json& view) {
    std::vector<std::string> ids;
    for (const auto& [id, object] : view.at("objects").items()) {
        if (object == 0) ids.push_back(id);
    }
    return ids;
}

// The objects a window's answer writes out, in either form.
std::vector<std::string> written_objects(const Json& wrapped) {
    std::vector<std::string> ids;
    for (const auto& [id, object] : wrapped.at("answer").at("objects").items()) {
        if (object != 0) ids.push_back(id);
    }
    return ids;
}

TEST_F(PreviewWindow, ObjectsTheHeldViewShowsAreLeftOutAndPutBackAreTheRoutesAnswer) {
    const Json first = window("GET", "/preview/state", 0);
    ASSERT_TRUE(first.at("view").is_number_unsigned());
    EXPECT_EQ(first.at("objects_since"), nullptr);
    EXPECT_TRUE(left_out(first.at("answer")).empty());
    EXPECT_EQ(to_compact_json(first.at("answer")), plain_state());
    const std::uint64_t v1 = first.at("view").get<std::uint64_t>();
    const Json& view1 = first.at("answer");
    const std::size_t count = view1.at("objects").size();

    rename("object.b", "名前の変わった箱");
    // The window holds the view last written: the objects are a patch on it.
    const Json second = window("GET", "/preview/state", v1);
    const std::uint64_t v2 = second.at("view").get<std::uint64_t>();
    EXPECT_GT(v2, v1);
    EXPECT_EQ(second.at("objects_patch"), v1);
    EXPECT_EQ(second.at("objects_since"), nullptr);
    EXPECT_EQ(written_objects(second), std::vector<std::string>{"object.b"});
    EXPECT_EQ(second.at("answer").at("objects").size(), 1u);
    EXPECT_EQ(second.at("answer").at("objects").at("object.b").at("name"), "名前の変わった箱");
    EXPECT_EQ(second.at("revisions_since"), v1);
    EXPECT_EQ(to_compact_json(opened(second, &view1)), plain_state());

    // A window still holding the first view gets the renamed object again,
    // one holding the second (no longer the last) does not; each names the
    // others as 0.
    struct Case {
        const char* name;
        std::uint64_t held;
        Json since;
        std::size_t left_out;
        const Json* view;
    };
    const Json view2 = opened(second, &view1);
    const Case cases[] = {
        {"the first view", v1, v1, count - 1, &view1},
        {"the second view", v2, v2, count, &view2},
        {"no view", 0, nullptr, 0, nullptr},
        {"a view never given", v2 + 1000, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        const Json answer = window("GET", "/preview/state", c.held);
        EXPECT_EQ(answer.at("objects_patch"), nullptr) << c.name;
        EXPECT_EQ(answer.at("objects_since"), c.since) << c.name;
        EXPECT_EQ(left_out(answer.at("answer")).size(), c.left_out) << c.name;
        const Json whole = opened(answer, c.view);
        EXPECT_EQ(to_compact_json(whole), plain_state()) << c.name;
    }
}

TEST_F(PreviewWindow, AnAnswerWithoutAViewAndEveryOtherCallerKeepTheRoutesAnswer) {
    const Json opened = window("POST", "/preview", 0, Json::object({{"draft_revision", revision}}));
    const std::uint64_t held = opened.at("view").get<std::uint64_t>();
    // A tick that finds nothing to do answers without the view.
    for (int settle = 0; settle < 2; ++settle) {
        ASSERT_TRUE(handle_api_request(session, "POST", path("/preview/tick"), Json::object()).has_value());
    }
    const Json tick = window("POST", "/preview/tick", held);
    EXPECT_EQ(to_compact_json(tick), R"({"answer":{"changed":false},"objects_patch":null,"objects_since":null,"revisions_since":null,"view":null})");

    // The state route of the local API and MCP: the whole view, whatever the
    // window was given before.
    const Json whole = parse_json_value(plain_state()).value();
    EXPECT_TRUE(left_out(whole).empty());
    EXPECT_EQ(whole.at("objects").size(), opened.at("answer").at("objects").size());
}

// Changes of the play's state between two views, each as the host keeps
// the objects it shows: only the objects a change reaches are written (as a
// patch while the view shows the same objects), and put back the answer is
// the route's own.
TEST_F(PreviewWindow, AChangeBetweenViewsWritesTheObjectsItReaches) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::vector<std::string> written;
        bool patch = true;
    };
    const Case cases[] = {
        {"nothing", [](Json&) {}, {}},
        {"a run-time override that changes no member's value",
         [](Json& s) {
             s["runtime_objects"]["object.a"]["transform"] = s["document"]["objects"]["object.a"]["transform"];
         },
         {}},
        {"a run-time move",
         [](Json& s) {
             Json transform = s["document"]["objects"]["object.a"]["transform"];
             transform["position"] = Json::array({2.5, 0.5, -1.0});
             s["runtime_objects"]["object.a"]["transform"] = transform;
         },
         {"object.a"}},
        {"a run-time move of the same figure as a float",
         [](Json& s) {
             Json transform = s["document"]["objects"]["object.c"]["transform"];
             transform["scale"] = Json::array({1.0, 1.0, 1.0});
             s["runtime_objects"]["object.c"]["transform"] = transform;
         },
         {"object.c"}},
        {"a run-time deletion of one box",
         [](Json& s) { s["runtime_objects"]["object.b"]["deleted"] = true; },
         {},
         false},
        {"a raised revision", [](Json& s) { s["entity_revisions"]["object:object.c"] = 4; }, {}},
        {"raised revisions of an object and a scene, one moved",
         [](Json& s) {
             s["entity_revisions"]["object:object.a"] = 2;
             s["entity_revisions"]["scene:s1"] = 3;
             Json transform = s["document"]["objects"]["object.a"]["transform"];
             transform["position"] = Json::array({1.5, 0.5, 0.0});
             s["runtime_objects"]["object.a"]["transform"] = transform;
         },
         {"object.a"}},
    };
    for (const Case& c : cases) {
        const Json first = window("GET", "/preview/state", 0);
        const std::uint64_t held = first.at("view").get<std::uint64_t>();
        const Json& held_view = first.at("answer");
        c.change(domain::writable_host_state(*session.preview_host));
        const Json next = window("GET", "/preview/state", held);
        EXPECT_EQ(next.at("objects_patch"), c.patch ? Json(held) : Json(nullptr)) << c.name;
        EXPECT_EQ(next.at("objects_since"), c.patch ? Json(nullptr) : Json(held)) << c.name;
        EXPECT_EQ(next.at("revisions_since"), held) << c.name;
        EXPECT_EQ(written_objects(next), c.written) << c.name;
        EXPECT_EQ(to_compact_json(opened(next, &held_view)), plain_state()) << c.name;
    }
    // The views the window holds between changes hold no reference to the
    // play's state: no change copied it whole.
    EXPECT_EQ(session.preview_host->state_copies, 0u);
}

TEST_F(PreviewWindow, ANewPlayGivesEveryObjectAgain) {
    const Json first = window("POST", "/preview", 0, Json::object({{"draft_revision", revision}}));
    const std::uint64_t held = first.at("view").get<std::uint64_t>();
    ASSERT_TRUE(handle_api_request(session, "DELETE", path("/preview"), Json::object()).has_value());
    const Json reopened = window("POST", "/preview", held, Json::object({{"draft_revision", revision}}));
    EXPECT_EQ(reopened.at("objects_patch"), nullptr);
    EXPECT_EQ(reopened.at("objects_since"), nullptr);
    EXPECT_TRUE(left_out(reopened.at("answer")).empty());
    EXPECT_GT(reopened.at("view").get<std::uint64_t>(), held);
}

}  // namespace
}  // namespace corvalen::local_authoring
