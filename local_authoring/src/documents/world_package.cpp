#include <cstdint>
#include <limits>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/world_template.h"

namespace corvalen::local_authoring {
namespace {

Json member_or_null(const Json& record, const char* name) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(name);
    return it == record.end() ? Json(nullptr) : *it;
}

// created_at as a sort key: a signed 64-bit integer, else 0.
std::int64_t created_at_key(const Json& record) {
    if (!record.is_object()) return 0;
    const auto it = record.find("created_at");
    if (it == record.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto n = it->get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                        : static_cast<std::int64_t>(n);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return 0;
}

std::string_view id_key(const Json& record) {
    if (!record.is_object()) return {};
    const auto it = record.find("id");
    return it != record.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                 : std::string_view();
}

}  // namespace

const Json* mirrored_source_version(const ProjectState& state) {
    if (!state.mirror_versions || !state.drafts.empty() || state.versions.empty()) return nullptr;
    const Json* best = nullptr;
    std::int64_t best_created = 0;
    std::string_view best_id;
    for (const auto& [key, record] : state.versions) {
        const std::int64_t created = created_at_key(record);
        const std::string_view id = id_key(record);
        // ">=": of equal keys the later one in key order wins.
        if (best == nullptr || created > best_created || (created == best_created && id >= best_id)) {
            best = &record;
            best_created = created;
            best_id = id;
        }
    }
    return best;
}

Json build_world_package(const ProjectState& state) {
    Json package = Json::object();
    package["kind"] = "world";
    package["schema_version"] = "1.0.0";
    package["name"] = member_or_null(state.world, "name");
    package["settings"] = member_or_null(state.world, "settings");
    const Json* mirrored = mirrored_source_version(state);
    if (const auto draft = state.drafts.find(state.active_draft_id); draft != state.drafts.end()) {
        package["document"] = member_or_null(draft->second, "document");
    } else if (mirrored != nullptr) {
        package["document"] = member_or_null(*mirrored, "document");
    } else {
        package["document"] = default_world_document("empty");
    }
    if (mirrored != nullptr) package["source_version_name"] = member_or_null(*mirrored, "name");
    return package;
}

}  // namespace corvalen::local_authoring
