#include "api/api_internal.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/validation/action_rules.h"

namespace corvalen::local_authoring {
namespace {

const domain::EditingServices& draft_services() {
    static const domain::EditingServices services = domain::draft_session_hooks(
        domain::validation_document_rules(), [](const Json& document) {
            const auto names = validation::collect_document_capabilities(document);
            return std::vector<std::string>(names.begin(), names.end());
        });
    return services;
}

}  // namespace

namespace detail {

std::expected<Json, LocalApiError> apply_local_draft_command(Json& draft, const Json& command) {
    auto ack = domain::apply_draft_command(draft, "local-author", command, static_cast<std::int64_t>(now_epoch_ms()),
                                           draft_services());
    if (!ack) return std::unexpected(api_error(ack.error().code, ack.error().message));
    return std::move(*ack);
}

std::expected<Json, LocalApiError> handle_draft_command(ProjectSession& session, const std::string& draft_id,
                                                        const Json& body) {
    if (!body.is_object()) return std::unexpected(invalid_request_error("下書きコマンドの形式が不正です。"));
    if (auto ok = check_document_against_project(session.state, member_or_null(body, "payload")); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    const auto draft = session.state.drafts.find(draft_id);
    if (draft == session.state.drafts.end()) return std::unexpected(not_found_error());
    auto ack = apply_local_draft_command(draft->second, body);
    if (!ack) return std::unexpected(std::move(ack.error()));
    session.state.active_draft_id = draft_id;
    return std::move(*ack);
}

}  // namespace detail
}  // namespace corvalen::local_authoring
