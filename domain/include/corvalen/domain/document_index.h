#pragma once
// What the session rules ask of a large world's document again and again,
// worked out once for each document while a host answers on it: the
// objects whose records name each object as their parent, and the
// soundproof spaces of the document (DocumentRules::
// collect_soundproof_objects). A gimmick that moves a door or shows a
// banner then costs what it changes, not a walk over ten thousand records.
//
// The host keeps one index and opens a DocumentIndexScope around the rules
// it runs; the rules ask active_document_index() and, without one (a rule
// run outside a host, a test), walk the document as before. The index holds
// for a state while its document is the one it was built from and no
// document was written since (StateBasis): a rule that writes the document
// makes the next question work the answers out afresh.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/state_basis.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

class DocumentIndex {
public:
    using IdSet = std::set<std::string, std::less<>>;

    // The ids of the document's objects whose record has the text
    // `parent_id` `id`, in byte order (the records only: run-time entries
    // and spawned objects are the caller's to read).
    const std::vector<std::string>& children_of(const Json& state, std::string_view id);

    // rules.collect_soundproof_objects of the state's document.
    const IdSet& soundproof_objects(const Json& state, const DocumentRules& rules);

private:
    void hold(const Json& state);

    StateBasis basis_;
    std::map<std::string, std::vector<std::string>, std::less<>> children_;
    bool soundproof_taken_ = false;
    IdSet soundproof_;
};

// While alive, active_document_index() is `index` on this thread.
class DocumentIndexScope {
public:
    explicit DocumentIndexScope(DocumentIndex& index);
    DocumentIndexScope(const DocumentIndexScope&) = delete;
    DocumentIndexScope& operator=(const DocumentIndexScope&) = delete;
    ~DocumentIndexScope();

private:
    DocumentIndex* outer_;
};

// The index of the innermost scope, or none.
DocumentIndex* active_document_index();

}  // namespace corvalen::domain
