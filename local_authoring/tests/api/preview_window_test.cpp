// The trial play's answers in the window's form: the objects a view the
// window holds already shows are left out (written as 0, or not at all when
// the answer is a patch on the view the window holds), and put back from
// that view they are the route's own answer, byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/preview_views.h"
#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/lookup.h"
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
// The run-time entry of object `id`, written as a rule writes the whole
// member: the caches of the play's views compare every entry again.
Json& runtime_entry(Json& state, const std::string& id) {
    return (*domain::find_member(state, "runtime_objects"))[id];
}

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
    if (!wrapped.at("assets_since").is_null()) {
        EXPECT_EQ(view.at("preview_assets"), 0);
        view["preview_assets"] = held->at("preview_assets");
    }
    if (!wrapped.at("bodies_since").is_null()) {
        EXPECT_EQ(view.at("physics").at("object_ids"), 0);
        view["physics"]["object_ids"] = held->at("physics").at("object_ids");
    }
    if (!wrapped.at("members_since").is_null()) {
        for (const auto& [key, value] : held->items()) {
            if (!view.contains(key)) view[key] = value;
        }
        for (const char* key : {"automation_logs", "messages"}) {
            const Json patch = view.at(key);
            if (!patch.is_object()) continue;
            Json list = patch.at("before");
            const std::size_t from = patch.at("from").get<std::size_t>();
            for (std::size_t i = 0; i < patch.at("count").get<std::size_t>(); ++i) list.push_back(held->at(key).at(from + i));
            for (const Json& entry : patch.at("after")) list.push_back(entry);
            view[key] = std::move(list);
        }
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

    // A window still holding the first view (another request was on its
    // way) gets the renamed object again, one holding the second (no longer
    // the last) nothing: both are a patch on the view held, as every view
    // since showed the same objects. One holding none or a view never given
    // gets every object.
    struct Case {
        const char* name;
        std::uint64_t held;
        Json patch;
        std::vector<std::string> written;
        const Json* view;
    };
    const Json view2 = opened(second, &view1);
    std::vector<std::string> every;
    for (const auto& [id, object] : view1.at("objects").items()) every.push_back(id);
    const Case cases[] = {
        {"the first view", v1, v1, {"object.b"}, &view1},
        {"the second view", v2, v2, {}, &view2},
        {"no view", 0, nullptr, every, nullptr},
        {"a view never given", v2 + 1000, nullptr, every, nullptr},
    };
    for (const Case& c : cases) {
        const Json answer = window("GET", "/preview/state", c.held);
        EXPECT_EQ(answer.at("objects_patch"), c.patch) << c.name;
        EXPECT_EQ(answer.at("objects_since"), nullptr) << c.name;
        EXPECT_EQ(answer.at("revisions_since"), c.patch) << c.name;
        EXPECT_EQ(written_objects(answer), c.written) << c.name;
        EXPECT_TRUE(left_out(answer.at("answer")).empty()) << c.name;
        const Json whole = opened(answer, c.view);
        EXPECT_EQ(to_compact_json(whole), plain_state()) << c.name;
    }
    EXPECT_EQ(count, every.size());
}

// A view is mostly the one the window holds: every member that view shows
// is left out, and the gimmick log and the chat carry the entries new
// since it around the run of its entries they keep. While a timeline ran,
// every answer carried the whole log and chat again, growing with the play.
TEST_F(PreviewWindow, MembersTheHeldViewShowsAreLeftOutAndTheLogAndChatCarryTheirNewEntries) {
    int sent_lines = 0;
    const auto chat = [&](const char* text) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        const Json epoch = (*session.preview_host->state)["state_epoch"];
        auto sent = handle_api_request(session, "POST", path("/preview/commands"),
                                       Json::object({{"expected_epoch", epoch},
                                                     {"operation_id", "chat.line" + std::to_string(++sent_lines) + "." + std::to_string(ms)},
                                                     {"payload", {{"channel_id", "main"}, {"text", text}}},
                                                     {"type", "chat.send"}}));
        ASSERT_TRUE(sent.has_value()) << format_local_error(sent.error());
    };
    const auto log_line = [&](int n) {
        domain::append_automation_log(domain::writable_host_state(*session.preview_host),
                                      Json::object({{"at", n}, {"audience", {{"scope", "gm"}}}, {"message", "行" + std::to_string(n)}}));
    };
    chat("一");
    log_line(1);
    const Json first = window("GET", "/preview/state", 0);
    EXPECT_EQ(first.at("members_since"), nullptr);
    const std::uint64_t v1 = first.at("view").get<std::uint64_t>();
    const Json& view1 = first.at("answer");
    ASSERT_EQ(view1.at("messages").size(), 1u);
    ASSERT_EQ(view1.at("automation_logs").size(), 1u);

    chat("二");
    log_line(2);
    log_line(3);
    const Json second = window("GET", "/preview/state", v1);
    EXPECT_EQ(second.at("members_since"), v1);
    const Json& written = second.at("answer");
    EXPECT_FALSE(written.contains("lease_policy")) << "a member the held view shows";
    EXPECT_FALSE(written.contains("channels"));
    // The chat keeps the held line and adds one; the log, newest first,
    // adds two before the held one.
    EXPECT_EQ(written.at("messages").at("before"), Json::array());
    EXPECT_EQ(written.at("messages").at("count"), 1);
    EXPECT_EQ(written.at("messages").at("from"), 0);
    ASSERT_EQ(written.at("messages").at("after").size(), 1u);
    EXPECT_EQ(written.at("messages").at("after")[0].at("text"), "二");
    EXPECT_EQ(written.at("automation_logs").at("after"), Json::array());
    EXPECT_EQ(written.at("automation_logs").at("before").size(), 2u);
    EXPECT_EQ(written.at("automation_logs").at("count"), 1);
    EXPECT_EQ(to_compact_json(opened(second, &view1)), plain_state());

    // Nothing changed since: only the members of forms of their own.
    const Json view2 = opened(second, &view1);
    const Json third = window("GET", "/preview/state", second.at("view").get<std::uint64_t>());
    std::vector<std::string> keys;
    for (const auto& [key, value] : third.at("answer").items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"entity_revisions", "objects", "physics", "preview_assets"}));
    EXPECT_EQ(to_compact_json(opened(third, &view2)), plain_state());
    // A window still holding the first view gets the same patch on it.
    EXPECT_EQ(to_compact_json(opened(window("GET", "/preview/state", v1), &view1)), plain_state());
}

// The gimmick log's entries kept as the window last got them are the play's
// own however long it runs: entries dropped from its end (the state keeps
// the newest few hundred; a burst of events between two views drops every
// entry the last view showed), new ones that may stand where those stood,
// and the state copied while a view held it. Each view put back is the
// route's.
TEST_F(PreviewWindow, TheGimmickLogIsThePlaysOwnAsEntriesComeAndGo) {
    std::uint64_t held = 0;
    Json view;
    int made = 0;
    for (int round = 0; round < 24; ++round) {
        std::shared_ptr<const Json> shared;
        // Now and then a reader shares the state, and the next write copies it.
        if (round % 7 == 3) shared = domain::share_host_state(*session.preview_host);
        const int burst = round % 3 == 2 ? static_cast<int>(domain::kMaxAutomationLogEntries) : 15;
        for (int i = 0; i < burst; ++i) {
            ++made;
            domain::append_automation_log(
                domain::writable_host_state(*session.preview_host),
                Json::object({{"at", made}, {"audience", {{"scope", "gm"}}}, {"message", "行" + std::to_string(made)}}));
        }
        const Json answer = window("GET", "/preview/state", held);
        view = opened(answer, held == 0 ? nullptr : &view);
        ASSERT_EQ(to_compact_json(view), plain_state()) << "round " << round;
        held = answer.at("view").get<std::uint64_t>();
    }
}

// Views whose objects came or went since the one a window holds name each
// object that view shows as 0, as long as the view is not one of the last
// few written; put back, the answer is the route's own.
TEST_F(PreviewWindow, AViewHeldFromBeforeObjectsCameOrWentGetsTheObjectsItShowsAsZero) {
    const Json first = window("GET", "/preview/state", 0);
    const std::uint64_t v1 = first.at("view").get<std::uint64_t>();
    const Json& view1 = first.at("answer");
    runtime_entry(domain::writable_host_state(*session.preview_host), "object.c")["deleted"] = true;
    const Json second = window("GET", "/preview/state", v1);
    EXPECT_EQ(second.at("objects_since"), v1);
    const std::uint64_t v2 = second.at("view").get<std::uint64_t>();
    rename("object.a", "名前の変わった箱");
    // Views on their way after the deletion: the first one held is answered
    // with what every object it shows, the second's as a patch.
    const Json from_first = window("GET", "/preview/state", v1);
    EXPECT_EQ(from_first.at("objects_patch"), nullptr);
    EXPECT_EQ(from_first.at("objects_since"), v1);
    EXPECT_EQ(written_objects(from_first), std::vector<std::string>{"object.a"});
    EXPECT_EQ(to_compact_json(opened(from_first, &view1)), plain_state());
    const Json view2 = opened(second, &view1);
    const Json from_second = window("GET", "/preview/state", v2);
    EXPECT_EQ(from_second.at("objects_patch"), v2);
    EXPECT_EQ(written_objects(from_second), std::vector<std::string>{"object.a"});
    EXPECT_EQ(to_compact_json(opened(from_second, &view2)), plain_state());
}

// Revisions are patched against any of the last few views written, and an
// older view gets them whole.
TEST_F(PreviewWindow, RevisionsArePatchedAgainstTheLastFewViews) {
    const Json first = window("GET", "/preview/state", 0);
    const std::uint64_t v1 = first.at("view").get<std::uint64_t>();
    const Json& view1 = first.at("answer");
    std::uint64_t last = v1;
    for (std::size_t i = 1; i < kKeptViews; ++i) {
        domain::writable_host_state(*session.preview_host)["entity_revisions"]["object:object.b"] = i;
        last = window("GET", "/preview/state", last).at("view").get<std::uint64_t>();
    }
    const Json kept = window("GET", "/preview/state", v1);
    EXPECT_EQ(kept.at("revisions_since"), v1);
    EXPECT_EQ(to_compact_json(kept.at("answer").at("entity_revisions")),
              R"({"object:object.b":)" + std::to_string(kKeptViews - 1) + "}");
    EXPECT_EQ(to_compact_json(opened(kept, &view1)), plain_state());
    // The window's first view is now one more than the ledger keeps.
    const Json whole = window("GET", "/preview/state", v1);
    EXPECT_EQ(whole.at("objects_patch"), v1);
    EXPECT_EQ(whole.at("revisions_since"), nullptr);
    EXPECT_EQ(to_compact_json(opened(whole, &view1)), plain_state());
}

TEST_F(PreviewWindow, AnAnswerWithoutAViewAndEveryOtherCallerKeepTheRoutesAnswer) {
    const Json opened = window("POST", "/preview", 0, Json::object({{"draft_revision", revision}}));
    const std::uint64_t held = opened.at("view").get<std::uint64_t>();
    // A tick that finds nothing to do answers without the view.
    for (int settle = 0; settle < 2; ++settle) {
        ASSERT_TRUE(handle_api_request(session, "POST", path("/preview/tick"), Json::object()).has_value());
    }
    const Json tick = window("POST", "/preview/tick", held);
    EXPECT_EQ(to_compact_json(tick), R"({"answer":{"changed":false},"assets_since":null,"bodies_since":null,"members_since":null,"objects_patch":null,"objects_since":null,"revisions_since":null,"view":null})");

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
             runtime_entry(s, "object.a")["transform"] = s["document"]["objects"]["object.a"]["transform"];
         },
         {}},
        {"a run-time move",
         [](Json& s) {
             Json transform = s["document"]["objects"]["object.a"]["transform"];
             transform["position"] = Json::array({2.5, 0.5, -1.0});
             runtime_entry(s, "object.a")["transform"] = transform;
         },
         {"object.a"}},
        {"a run-time move of the same figure as a float",
         [](Json& s) {
             Json transform = s["document"]["objects"]["object.c"]["transform"];
             transform["scale"] = Json::array({1.0, 1.0, 1.0});
             runtime_entry(s, "object.c")["transform"] = transform;
         },
         {"object.c"}},
        {"a run-time deletion of one box",
         [](Json& s) { runtime_entry(s, "object.b")["deleted"] = true; },
         {},
         false},
        {"a raised revision", [](Json& s) { s["entity_revisions"]["object:object.c"] = 4; }, {}},
        {"raised revisions of an object and a scene, one moved",
         [](Json& s) {
             s["entity_revisions"]["object:object.a"] = 2;
             s["entity_revisions"]["scene:s1"] = 3;
             Json transform = s["document"]["objects"]["object.a"]["transform"];
             transform["position"] = Json::array({1.5, 0.5, 0.0});
             runtime_entry(s, "object.a")["transform"] = transform;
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

// The catalogue of the project's assets a window's answer carries follows
// each change of the project's asset records during a play: the answer
// put together is the route's own, and an answer after no change leaves
// the catalogue out.
TEST_F(PreviewWindow, TheAssetCatalogueFollowsTheProjectsAssets) {
    struct Change {
        const char* name;
        void (*apply)(JsonMap& assets);
    };
    const Change changes[] = {
        {"an asset added",
         [](JsonMap& assets) {
             assets["asset_k"] = Json::object({{"id", "asset_k"}, {"kind", "image"}, {"status", "uploading"}});
         }},
        {"an asset made ready", [](JsonMap& assets) { assets["asset_k"]["status"] = "ready"; }},
        {"an asset revoked", [](JsonMap& assets) { assets["asset_k"]["revoked"] = true; }},
        {"a second asset added",
         [](JsonMap& assets) {
             assets["asset_a"] = Json::object({{"id", "asset_a"}, {"kind", "image"}, {"status", "ready"}});
         }},
        {"an asset removed", [](JsonMap& assets) { assets.erase("asset_k"); }},
    };
    Json held_view = window("GET", "/preview/state", 0);
    std::uint64_t held = held_view.at("view").get<std::uint64_t>();
    Json held_answer = opened(held_view, nullptr);
    for (const Change& change : changes) {
        change.apply(session.state.assets);
        ASSERT_TRUE(commit_project_state(session.root, session.state)) << change.name;
        const Json changed = window("GET", "/preview/state", held);
        EXPECT_EQ(changed.at("assets_since"), nullptr) << change.name;
        Json answer = opened(changed, &held_answer);
        EXPECT_EQ(to_compact_json(answer), plain_state()) << change.name;
        held = changed.at("view").get<std::uint64_t>();
        const Json same = window("GET", "/preview/state", held);
        EXPECT_EQ(same.at("assets_since"), held) << change.name;
        held_answer = opened(same, &answer);
        EXPECT_EQ(to_compact_json(held_answer), plain_state()) << change.name;
        held = same.at("view").get<std::uint64_t>();
    }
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

namespace corvalen::local_authoring {
namespace {

// A play of a world whose dynamic bodies fell and settled, as the author's
// browser reports them, the window's answers read from the last view each
// time (the page names the newest view it holds).
class SettledPlay {
public:
    explicit SettledPlay(int bodies) {
        auto created = create_project_session(dir_.path() / "world", "静かな箱");
        EXPECT_TRUE(created.has_value());
        if (!created) return;
        session_ = std::move(*created);
        world_ = session_.state.world["id"].get<std::string>();
        draft_ = session_.state.active_draft_id;
        Json& document = session_.state.drafts[draft_]["document"];
        add_template_box(document, "object.crate", "木箱", "mesh", {0.0, 0.3, 1.0}, {0.6, 0.6, 0.6}, "#a07030");
        document["objects"]["object.crate"]["components"]["interaction"] =
            Json::object({{"usable", true}, {"grabbable", true}});
        document["automations"]["gimmick.count"] = Json::parse(R"({
            "id": "gimmick.count", "title": "数える", "enabled": true,
            "trigger": {"type": "interaction.used", "object_id": "object.crate"},
            "actions": [{"type": "state.increment", "scope": "session", "key": "回数", "value": 1}],
            "capabilities": {"actions": ["state.increment"], "objects": ["object.crate"]}})");
        for (int i = 0; i < bodies; ++i) {
            const std::string id = "object.body" + std::to_string(100 + i);
            add_template_box(document, id, id, "mesh", {i * 1.0, 4.0, -3.0}, {0.4, 0.4, 0.4}, "#3050ff");
            document["objects"][id]["components"]["physics"] = Json::object({{"body_type", "dynamic"}});
            document["objects"][id]["components"]["interaction"]["grabbable"] = true;
            ids_.push_back(id);
        }
        testing::declare_features(document);
        EXPECT_TRUE(commit_project_state(session_.root, session_.state));
        const Json& revision = session_.state.drafts[draft_]["draft_revision"];
        const Json opened = window("POST", "/preview", Json::object({{"draft_revision", revision}}));
        epoch_ = opened.at("answer").at("state_epoch");
        command("participant.ready", Json::object());
        report_ready();
        // Fallen, each at rest where it lies.
        for (const std::string& id : ids_) settled_[id] = resting(0.2);
        EXPECT_EQ(update(settled_).at("answer").at("changed"), true);
        // The bodies reported once more, as the browser does for a new
        // generation: nothing changes.
        EXPECT_EQ(update(settled_).at("answer").at("changed"), false);
    }

    // The window's answer to `method` `tail` for the view the page holds,
    // read; its text in `text`, and its view, put back, held from here on.
    Json window(std::string_view method, const std::string& tail, Json body = Json::object(),
                std::optional<std::uint64_t> held = std::nullopt) {
        auto answer = handle_window_request_text(session_, method, path(tail), std::move(body), std::nullopt,
                                                 held.value_or(held_));
        EXPECT_TRUE(answer.has_value()) << tail << ": " << (answer ? "" : format_local_error(answer.error()));
        if (!answer) return Json(nullptr);
        text = *answer;
        Json wrapped = parse_json_value(*answer).value();
        if (wrapped.at("view").is_null()) return wrapped;
        const bool whole = tail == "/preview" || tail == "/preview/state";
        Json held_view = held_views_.contains(held.value_or(held_)) ? held_views_.at(held.value_or(held_)) : Json();
        Json view = opened(whole ? wrapped : as_view(wrapped), held_views_.contains(held.value_or(held_)) ? &held_view : nullptr);
        const std::uint64_t number = wrapped.at("view").get<std::uint64_t>();
        held_views_[number] = view;
        if (number > held_) held_ = number;
        return wrapped;
    }

    Json command(std::string_view type, Json payload) {
        return window("POST", "/preview/commands",
                      Json::object({{"expected_epoch", epoch_},
                                    {"operation_id", "op." + std::to_string(++sent_)},
                                    {"payload", std::move(payload)},
                                    {"type", type}}));
    }

    void report_ready() {
        const Json& physics = held_views_.at(held_).at("physics");
        const Json answer = window("POST", "/preview/physics-ready",
                                   Json::object({{"ready", true},
                                                 {"revision", physics.at("revision")},
                                                 {"scene_id", physics.at("scene_id")},
                                                 {"state_epoch", epoch_}}));
        EXPECT_TRUE(held_views_.at(held_).at("physics").at("generation").is_string());
    }

    Json update(const Json& objects, std::optional<std::uint64_t> held = std::nullopt) {
        const Json& physics = held_views_.at(held_).at("physics");
        return window("POST", "/preview/physics-update",
                      Json::object({{"generation", physics.at("generation")},
                                    {"objects", objects},
                                    {"revision", physics.at("revision")},
                                    {"scene_id", physics.at("scene_id")},
                                    {"sequence", ++sequence_},
                                    {"state_epoch", epoch_}}),
                      held);
    }

    static Json resting(double height) {
        return Json::object({{"angular_velocity", {0, 0, 0}},
                             {"sleeping", true},
                             {"transform", {{"position", {0.0, height, -3.0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}}},
                             {"velocity", {0, 0, 0}}});
    }

    // The route's own answer of the state route, as any other caller has it.
    Json plain_state() {
        auto answer = handle_api_request_text(session_, "GET", path("/preview/state"), Json::object());
        EXPECT_TRUE(answer.has_value());
        return answer ? parse_json_value(*answer).value() : Json(nullptr);
    }

    const Json& held_view() const { return held_views_.at(held_); }
    std::uint64_t held() const { return held_; }
    const std::vector<std::string>& bodies() const { return ids_; }
    const Json& epoch() const { return epoch_; }

    std::string text;

private:
    std::string path(const std::string& tail) const { return "/api/worlds/" + world_ + "/drafts/" + draft_ + tail; }

    // The envelope of an answer holding its view in "state", as one holding
    // it whole.
    static Json as_view(Json wrapped) {
        Json state = wrapped.at("answer").at("state");
        wrapped["answer"] = std::move(state);
        return wrapped;
    }

    testing::TempDir dir_;
    ProjectSession session_;
    std::string world_;
    std::string draft_;
    Json epoch_;
    std::vector<std::string> ids_;
    Json settled_ = Json::object();
    std::map<std::uint64_t, Json> held_views_;
    std::uint64_t held_ = 0;
    int sent_ = 0;
    std::uint64_t sequence_ = 0;
};

// Every kind of answer the page gets while the bodies lie still costs the
// same on a world of 40 settled bodies as on one of 4: no body is written,
// nor named among the physics' bodies, and the view put back is the
// route's own. Two requests on their way at once name the same view: the
// second is answered against it all the same.
TEST(PreviewSettledBodies, AnAnswerCostsNothingForTheBodiesThatLieStill) {
    SettledPlay few(4);
    SettledPlay many(40);
    struct Case {
        const char* name;
        std::function<Json(SettledPlay&)> act;
    };
    const Case cases[] = {
        {"the view asked again", [](SettledPlay& p) { return p.window("GET", "/preview/state"); }},
        {"a use", [](SettledPlay& p) { return p.command("interaction.use", Json::object({{"object_id", "object.crate"}})); }},
        {"a tick", [](SettledPlay& p) { return p.window("POST", "/preview/tick"); }},
        {"a grab",
         [](SettledPlay& p) {
             return p.command("lease.acquire", Json::object({{"mode", "grab"}, {"object_ids", {"object.crate"}}}));
         }},
        {"ready again for the bodies' new revision",
         [](SettledPlay& p) {
             p.report_ready();
             return parse_json_value(p.text).value();
         }},
        {"a physics update of the settled bodies under the new generation",
         [](SettledPlay& p) {
             Json objects = Json::object();
             for (const std::string& id : p.bodies()) objects[id] = SettledPlay::resting(0.2);
             return p.update(objects);
         }},
        {"a second request on its way beside the first",
         [](SettledPlay& p) {
             const std::uint64_t both = p.held();
             p.command("interaction.use", Json::object({{"object_id", "object.crate"}}));
             return p.window("GET", "/preview/state", Json::object(), both);
         }},
    };
    // The answers compared, not their envelopes (the views' numbers run on
    // across both plays), and without the gimmick log, whose entries note
    // how long each run took.
    const auto without_log = [](Json answer) {
        Json& view = answer.contains("state") ? answer["state"] : answer;
        if (view.is_object()) view.erase("automation_logs");
        return to_compact_json(answer);
    };
    for (const Case& c : cases) {
        const std::string small = without_log(c.act(few).at("answer"));
        const Json large = c.act(many);
        const std::string answer = without_log(large.at("answer"));
        EXPECT_EQ(answer.size(), small.size()) << c.name << "\n" << small << "\n" << answer;
        EXPECT_EQ(many.text.find("object.body"), std::string::npos) << c.name;
        if (!large.at("view").is_null()) {
            EXPECT_EQ(large.at("bodies_since"), large.at("objects_patch")) << c.name;
            EXPECT_FALSE(large.at("objects_patch").is_null()) << c.name;
        }
        EXPECT_EQ(to_compact_json(many.held_view()), to_compact_json(many.plain_state())) << c.name;
    }
}

// Bodies the physics names differently are written whole: a grabbed body
// is no body while it is held, and it is one again once let go.
TEST(PreviewSettledBodies, BodiesNamedDifferentlyAreWrittenWhole) {
    SettledPlay play(3);
    const std::string& body = play.bodies()[1];
    const Json grabbed = play.command("lease.acquire", Json::object({{"mode", "grab"}, {"object_ids", {body}}}));
    EXPECT_EQ(grabbed.at("bodies_since"), nullptr);
    EXPECT_EQ(grabbed.at("answer").at("state").at("physics").at("object_ids"),
              Json::array({play.bodies()[0], play.bodies()[2]}));
    EXPECT_EQ(to_compact_json(play.held_view()), to_compact_json(play.plain_state()));
    const Json again = play.window("GET", "/preview/state");
    EXPECT_EQ(again.at("bodies_since"), grabbed.at("view"));
    EXPECT_EQ(again.at("assets_since"), grabbed.at("view"));
    const Json& lease = grabbed.at("answer").at("ack").at("result");
    const Json released = play.command(
        "lease.release", Json::object({{"token", lease.at("token")}, {"generation", lease.at("generation")}}));
    EXPECT_EQ(released.at("bodies_since"), nullptr);
    EXPECT_EQ(released.at("answer").at("state").at("physics").at("object_ids").size(), 3u);
    EXPECT_EQ(to_compact_json(play.held_view()), to_compact_json(play.plain_state()));
}

// A settled body that moves again reaches every view: the answer to the
// update writes it, and so does one to a request that left before it.
TEST(PreviewSettledBodies, ABodyThatMovesAgainReachesEveryView) {
    SettledPlay play(6);
    const std::uint64_t before = play.held();
    const std::string& pushed = play.bodies()[2];
    Json objects = Json::object({{pushed, SettledPlay::resting(0.2)}});
    objects[pushed]["transform"]["position"] = Json::array({1.5, 0.2, -2.0});
    objects[pushed]["sleeping"] = false;
    const Json moved = play.update(objects);
    EXPECT_EQ(moved.at("answer").at("changed"), true);
    EXPECT_EQ(moved.at("objects_patch"), before);
    EXPECT_EQ(to_compact_json(moved.at("answer").at("state").at("objects")),
              "{\"" + pushed + "\":" + to_compact_json(play.held_view().at("objects").at(pushed)) + "}");
    EXPECT_EQ(play.held_view().at("objects").at(pushed).at("transform").at("position"), Json::array({1.5, 0.2, -2.0}));
    // A request that left holding the view before the move.
    const Json late = play.window("GET", "/preview/state", Json::object(), before);
    EXPECT_EQ(late.at("objects_patch"), before);
    EXPECT_EQ(late.at("bodies_since"), before);
    EXPECT_EQ(late.at("answer").at("objects").size(), 1u);
    EXPECT_TRUE(late.at("answer").at("objects").contains(pushed));
    EXPECT_EQ(to_compact_json(play.held_view()), to_compact_json(play.plain_state()));
}

}  // namespace
}  // namespace corvalen::local_authoring
