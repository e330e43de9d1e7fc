#pragma once
// The world document check after an edit: the rules run on what the edit
// changed, against what they keep of the rest, with the result the whole
// check would give.
//
// An edit of a document that passed validate_world_document changes a few
// places. Every rule of the whole check reads a part of the document: an
// object its own members, its parent's chain and its scene's preset; a
// scene preset, a gimmick or the soundproof spaces what they name of the
// objects and the other sections; the feature declarations what the whole
// uses. A rule whose part the edit did not change passes as it did. So the
// check after the edit runs each rule where the edit wrote, and again in
// full where what it reads of the rest changed (an object made, deleted,
// moved to another parent or scene, of another kind or other components; a
// scene preset, a cut-in or a script added or taken away), in the whole
// check's order; where a rule fails that the whole check might reach
// elsewhere first, the whole check decides. The first failure, and its
// text, are always the whole check's.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/action_rules.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// The collection that names a member of the document itself.
inline constexpr std::string_view kDocumentMemberPlace = "document";

// One place an edit wrote: the entry `id` of the member `collection` of the
// document, or with kDocumentMemberPlace the member `id` itself, and its
// value before the edit (nullptr: absent).
struct EditedPlace {
    std::string_view collection;
    std::string_view id;
    const Json* before = nullptr;
};

// What an edit wrote, each place once.
struct DocumentEdit {
    std::vector<EditedPlace> places;
    // The edit replaced the whole document.
    bool whole = false;
};

// validate_world_document(after), for a document whose state before the
// edit passed validate_world_document; `used` is what collect_document_capabilities
// gives for `after` (CapabilityCounts keeps it from edit to edit).
ValidationResult validate_edited_world_document(const Json& after, const DocumentEdit& edit,
                                                const CapabilitySet& used);

// How many entries of a document use each capability
// (collect_entry_capabilities), kept beside the document while it is
// edited: the capabilities of the document after an edit, from what the
// edit wrote.
class CapabilityCounts {
public:
    static CapabilityCounts of(const Json& document);
    // The counts of `after`, from those of the document before `edit`.
    void apply(const Json& after, const DocumentEdit& edit);
    // collect_document_capabilities of the document counted.
    CapabilitySet names() const;

    bool operator==(const CapabilityCounts&) const = default;

private:
    void add(std::string_view collection, const Json& entry, int sign);
    std::map<std::string, std::ptrdiff_t, std::less<>> counts_;
};

}  // namespace corvalen::validation
