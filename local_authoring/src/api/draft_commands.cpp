#include "api/api_internal.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/validation/transform_audience.h"
#include "documents/document_rules.h"

namespace corvalen::local_authoring {
namespace {

// The document rules a draft edit is checked with.
// FIXME: the whole-document rules and the soundproof-object walk come with
// the document validation module; until then a draft document is held to the
// store's own document check, and drafts (which carry no session access
// lists) get no soundproof objects.
domain::DocumentRules draft_document_rules() {
    domain::DocumentRules rules;
    rules.validate_world_document = [](const Json& document) -> domain::RuleResult {
        if (auto ok = parse_and_check_world_document(document); !ok) return std::unexpected(ok.error().message);
        return {};
    };
    rules.validate_transform = [](const Json& transform) -> domain::RuleResult {
        if (auto ok = validation::validate_transform(transform); !ok) return std::unexpected(ok.error().message);
        return {};
    };
    rules.collect_soundproof_objects = [](const Json&) { return domain::IdSet{}; };
    return rules;
}

const domain::EditingServices& draft_services() {
    static const domain::EditingServices services = domain::draft_session_hooks(
        draft_document_rules(), [](const Json& document) {
            const auto names = detail::collect_feature_declarations(document);
            return std::vector<std::string>(names.begin(), names.end());
        });
    return services;
}

}  // namespace

namespace detail {

std::expected<Json, LocalApiError> handle_draft_command(ProjectSession& session, const std::string& draft_id,
                                                        const Json& body) {
    if (!body.is_object()) return std::unexpected(invalid_request_error("下書きコマンドの形式が不正です。"));
    if (auto ok = check_document_against_project(session.state, member_or_null(body, "payload")); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    const auto draft = session.state.drafts.find(draft_id);
    if (draft == session.state.drafts.end()) return std::unexpected(not_found_error());
    auto ack = domain::apply_draft_command(draft->second, "local-author", body,
                                           static_cast<std::int64_t>(now_epoch_ms()), draft_services());
    if (!ack) return std::unexpected(api_error(ack.error().code, ack.error().message));
    session.state.active_draft_id = draft_id;
    return std::move(*ack);
}

}  // namespace detail
}  // namespace corvalen::local_authoring
