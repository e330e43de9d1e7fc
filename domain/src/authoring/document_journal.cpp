/*
 * Remembers what a JSON document held before it was edited, so that the edit can be undone,
 * described or checked. A place is a collection and an id, or kDocumentMember and the name of a
 * top-level member. Callers must keep a place before writing to it, because the lookups take the
 * current value of an unkept place for its old one. A copy of the whole document, when kept, takes
 * precedence over the single places.
 */
#include "corvalen/domain/document_journal.h"

#include <ranges>

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

// Static, so that before() can return a reference to null for an absent place.
const Json& null_json() {
    static const Json none;
    return none;
}

// The value at a place of `document`, or nullptr when absent.
const Json* find_place(const Json& document, std::string_view collection, std::string_view id) {
    if (!document.is_object()) return nullptr;
    if (collection == kDocumentMember) return find_member(document, id);
    const Json* member = find_member(document, collection);
    if (member == nullptr || !member->is_object()) return nullptr;
    return find_member(*member, id);
}

}  // namespace

// Only the first call for a place counts: if an order goes from 3 to 5 to 7, the journal holds 3.
// An empty optional means the place was absent, which differs from a place holding JSON null.
void DocumentJournal::keep(const Json& document, std::string_view collection, std::string_view id) {
    Place place{std::string(collection), std::string(id)};
    if (places_.contains(place)) return;
    const Json* value = find_place(document, collection, id);
    kept_.push_back(Kept{place, value != nullptr ? std::optional<Json>(*value) : std::nullopt});
    places_.insert(std::move(place));
}

void DocumentJournal::keep_entry(const Json& document, std::string_view collection, std::string_view id) {
    const Json* member = document.is_object() ? find_member(document, collection) : nullptr;
    // The writer is about to replace a missing or non-object collection, so the member itself is
    // kept too, ahead of its entry.
    if (member == nullptr || !member->is_object()) keep(document, kDocumentMember, collection);
    keep(document, collection, id);
}

void DocumentJournal::keep_whole(const Json& document) {
    if (!whole_) whole_ = document;
}

const Json& DocumentJournal::before(const Json& document, std::string_view collection, std::string_view id) const {
    const Json* value = before_if_present(document, collection, id);
    return value != nullptr ? *value : null_json();
}

// Returns nullptr for a place that was absent. The pointer leads into the journal or into
// `document`, so it must not outlive a change to either.
const Json* DocumentJournal::before_if_present(const Json& document, std::string_view collection,
                                               std::string_view id) const {
    if (whole_) return find_place(*whole_, collection, id);
    // Has three outcomes: nullptr when the place was not kept, an empty optional when it was kept
    // as absent, and otherwise the old value.
    const auto kept_value = [&](std::string_view c, std::string_view i) -> const std::optional<Json>* {
        if (!places_.contains(Place{std::string(c), std::string(i)})) return nullptr;
        for (const Kept& kept : kept_) {
            if (kept.place.collection == c && kept.place.id == i) return &kept.value;
        }
        return nullptr;
    };
    if (collection != kDocumentMember) {
        // A kept member answers for its entries. If handouts was kept as absent, no handout
        // existed before, whatever the document holds now.
        if (const auto* member = kept_value(kDocumentMember, collection)) {
            if (!*member || !(*member)->is_object()) return nullptr;
            return find_member(**member, id);
        }
    }
    if (const auto* value = kept_value(collection, id)) return *value ? &**value : nullptr;
    return find_place(document, collection, id);
}

validation::DocumentEdit DocumentJournal::edit_of(const Json& document) const {
    validation::DocumentEdit edit;
    edit.whole = whole_.has_value();
    edit.places.reserve(places_.size());
    for (const Place& place : places_) {
        edit.places.push_back(validation::EditedPlace{place.collection, place.id,
                                                      before_if_present(document, place.collection, place.id)});
    }
    return edit;
}

// A kept place counts as written even if its value ended up the same, and a kept member counts for
// every id in it.
bool DocumentJournal::wrote(std::string_view collection, std::string_view id) const {
    if (whole_) return true;
    if (places_.contains(Place{std::string(collection), std::string(id)})) return true;
    return collection != kDocumentMember && places_.contains(Place{std::string(kDocumentMember), std::string(collection)});
}

void DocumentJournal::restore(Json& document) {
    // Newest first, so an entry is put back before the member that was kept ahead of it. The
    // values are moved out, which is why the journal is emptied at the end.
    for (Kept& kept : std::views::reverse(kept_)) {
        if (!document.is_object()) break;
        const Place& place = kept.place;
        if (place.collection == kDocumentMember) {
            if (kept.value) {
                document[place.id] = std::move(*kept.value);
            } else {
                document.erase(place.id);
            }
            continue;
        }
        Json* member = find_member(document, place.collection);
        if (kept.value) {
            Json& collection = document[place.collection];
            if (!collection.is_object()) collection = Json::object();
            collection[place.id] = std::move(*kept.value);
        } else if (member != nullptr && member->is_object()) {
            member->erase(place.id);
        }
    }
    if (whole_) document = std::move(*whole_);
    kept_.clear();
    places_.clear();
    whole_.reset();
}

// Tells whether undoing the kept places turns `after` back into `before`; a write that was not
// kept shows up as a difference. It works on copies because restore() consumes the journal.
bool DocumentJournal::accounts_for(const Json& before, const Json& after) const {
    Json restored = after;
    DocumentJournal copy = *this;
    copy.restore(restored);
    return json_identical(restored, before);
}

}  // namespace corvalen::domain
