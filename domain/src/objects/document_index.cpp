/*
 * Keeps lookups derived from one state's document: the children of each parent and the soundproof
 * set. Every query goes through `hold` first, which drops both when the state no longer matches
 * the basis. The children are rebuilt there at once, the soundproof set on its first request. A
 * thread-local pointer lets code deeper in the call find the index its host has put in scope.
 */
#include "corvalen/domain/document_index.h"

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

thread_local DocumentIndex* active = nullptr;

}  // namespace

void DocumentIndex::hold(const Json& state) {
    if (basis_.holds(state)) return;
    children_.clear();
    soundproof_taken_ = false;
    soundproof_.clear();
    const Json& objects = member_or_null(member_or_null(state, "document"), "objects");
    if (objects.is_object()) {
        for (const auto& [id, record] : objects.items()) {
            if (const auto parent = as_text(member_or_null(record, "parent_id"))) {
                children_[std::string(*parent)].push_back(id);
            }
        }
    }
    basis_ = StateBasis(state, {});
}

const std::vector<std::string>& DocumentIndex::children_of(const Json& state, std::string_view id) {
    static const std::vector<std::string> none;
    hold(state);
    const auto found = children_.find(id);
    return found == children_.end() ? none : found->second;
}

const DocumentIndex::IdSet& DocumentIndex::soundproof_objects(const Json& state, const DocumentRules& rules) {
    hold(state);
    if (!soundproof_taken_) {
        soundproof_ = rules.collect_soundproof_objects(member_or_null(state, "document"));
        soundproof_taken_ = true;
    }
    return soundproof_;
}

// Scopes nest by remembering the outer index, so they must end in reverse order on the thread that
// opened them.
DocumentIndexScope::DocumentIndexScope(DocumentIndex& index) : outer_(active) { active = &index; }

DocumentIndexScope::~DocumentIndexScope() { active = outer_; }

DocumentIndex* active_document_index() { return active; }

}  // namespace corvalen::domain
