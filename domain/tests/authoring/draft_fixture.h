#pragma once
// A draft and the commands sent to it, so that a test reads as a transcript:
//   Send(alice, R"({"operation_id": "1", "type": "edit.undo"})") -> ack text
// or "code: message" for a refusal.

#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/lookup.h"
#include "../json_fixture.h"
#include "../rule_doubles.h"

namespace corvalen::domain::testing {

// Features of the doubles: "object.transform" while the document has any
// object, "lua.execute" while it has a script.
inline std::vector<std::string> feature_double(const Json& document) {
    std::vector<std::string> features;
    if (const Json& lua = member_or_null(document, "lua_scripts"); lua.is_object() && !lua.empty()) {
        features.push_back("lua.execute");
    }
    if (const Json& objects = member_or_null(document, "objects"); objects.is_object() && !objects.empty()) {
        features.push_back("object.transform");
    }
    return features;
}

inline EditingServices editing_doubles() { return draft_session_hooks(rule_doubles(), feature_double); }

constexpr const char* kUnit = R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";

// A draft owned by "alice" with the root "root" and the objects given
// (id -> extra members as JSON text, each under the root).
inline Json new_draft(std::initializer_list<std::pair<const char*, const char*>> objects = {}) {
    Json draft = Json::object();
    draft["owner"] = "alice";
    draft["editors"] = Json::array({"bob"});
    draft["history"] = Json::array();
    draft["redo"] = Json::object();
    draft["leases"] = Json::object();
    draft["operations"] = Json::object();
    draft["draft_revision"] = 0;
    Json& document = draft["document"];
    document["schema_version"] = "1";
    document["root_object_id"] = "root";
    document["objects"]["root"] = json(std::string(R"({"id": "root", "kind": "group", "transform": )") + kUnit + "}");
    for (const auto& [id, extra] : objects) {
        Json object = json(extra);
        object["id"] = id;
        if (!object.contains("kind")) object["kind"] = "group";
        if (!object.contains("transform")) object["transform"] = json(kUnit);
        if (!object.contains("parent_id")) object["parent_id"] = "root";
        document["objects"][id] = std::move(object);
    }
    return draft;
}

class DraftSession {
public:
    explicit DraftSession(Json draft = new_draft()) : draft_(std::move(draft)), services_(editing_doubles()) {}

    // The acknowledgement as compact JSON, or "code: message".
    std::string send(std::string_view actor, std::string_view command_text) {
        auto ack = apply_draft_command(draft_, actor, json(command_text), now_, services_);
        if (!ack) return ack.error().code + ": " + ack.error().message;
        last_ack_ = *ack;
        return to_compact_json(*ack);
    }

    Json& draft() { return draft_; }
    const Json& object(std::string_view id) const {
        return member_or_null(member_or_null(member_or_null(draft_, "document"), "objects"), id);
    }
    const Json& last_ack() const { return last_ack_; }
    std::string last_history_id() const {
        return std::string(as_text(member_or_null(member_or_null(last_ack_, "result"), "history_id")).value_or(""));
    }
    std::int64_t& now() { return now_; }
    EditingServices& services() { return services_; }

private:
    Json draft_;
    EditingServices services_;
    Json last_ack_;
    std::int64_t now_ = 1'000'000;
};

// A whole command text: operation id, type and payload.
inline std::string command(std::string_view operation_id, std::string_view type, std::string_view payload = "null") {
    return std::string(R"({"operation_id": ")") + std::string(operation_id) + R"(", "type": ")" + std::string(type) +
           R"(", "payload": )" + std::string(payload) + "}";
}

inline std::string batch(std::string_view operation_id, std::string_view operations) {
    return command(operation_id, "edit.batch", std::string(R"({"operations": [)") + std::string(operations) + "]}");
}

}  // namespace corvalen::domain::testing
