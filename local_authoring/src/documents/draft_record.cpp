/*
 * Builds the JSON record of a fresh draft: revision 0, empty history and leases, and the given
 * document inside. Nothing is checked here, so callers validate name and document first, as
 * project_state_from_package does.
 */
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"

namespace corvalen::local_authoring {

Json new_draft_record(std::string_view draft_id, std::string_view world_id, std::string_view name,
                      const Json& document) {
    return {
        {"created_at", now_epoch_ms()},
        {"document", document},
        {"draft_revision", 0},
        {"editors", Json::array()},
        {"entity_revisions", Json::object()},
        {"history", Json::array()},
        {"id", draft_id},
        {"leases", Json::object()},
        {"name", name},
        {"operations", Json::object()},
        {"owner", "local-author"},
        {"redo", Json::object()},
        {"world_id", world_id},
    };
}

}  // namespace corvalen::local_authoring
