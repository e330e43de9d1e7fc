#pragma once
// What an edit wrote into a world document, with the values it replaced.
//
// A draft command edits the draft's document in place rather than a copy:
// the document is as large as the world, and a command changes a few of its
// entries. Before the first write of a place, an entry of one of the
// document's collections (an object, a scene preset, a gimmick...) or a
// member of the document itself, its value is kept here. A refusal puts
// the kept values back; a caller whose own later step fails (the project's
// checks, the commit) can put them back the same way. The kept values also
// give the document as it was, place by place, without a copy of the whole,
// and say where the document changed, for the checks that look only there.
//
// A place is named by a collection and an id: the entry `id` of the member
// `collection`, or, with the collection kDocumentMember, the member `id` of
// the document itself (a whole collection that was not an object, the
// initial scene, the feature declarations).

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <deque>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/document_edit.h"

namespace corvalen::domain {

// The collection that names a member of the document itself.
inline constexpr std::string_view kDocumentMember = validation::kDocumentMemberPlace;

class DocumentJournal {
public:
    struct Place {
        std::string collection;
        std::string id;
        auto operator<=>(const Place&) const = default;
    };

    // Before a write of the place in `document`. Only the first call for a
    // place keeps its value, which stays what it was before the edit.
    void keep(const Json& document, std::string_view collection, std::string_view id);
    // keep() of the member `collection` itself, when it is not an object
    // (absent or of another kind) and is about to be made one, and of the
    // entry: what a write of `document[collection][id]` needs.
    void keep_entry(const Json& document, std::string_view collection, std::string_view id);
    // Before the whole document is replaced (it was not an object).
    void keep_whole(const Json& document);

    // The place as it was before the edit: the kept value, or what
    // `document` holds there when the edit never wrote it; null for absent.
    const Json& before(const Json& document, std::string_view collection, std::string_view id) const;
    // The same, nullptr for absent.
    const Json* before_if_present(const Json& document, std::string_view collection, std::string_view id) const;
    // What the edit wrote into `document` (the document after it), for the
    // document rules that look only there; it points into the journal and
    // `document`, and holds while both stay as they are.
    validation::DocumentEdit edit_of(const Json& document) const;
    // Whether the edit wrote the place, or the member that holds it.
    bool wrote(std::string_view collection, std::string_view id) const;
    // The places written, each once, in byte order of collection and id.
    const std::set<Place, std::less<>>& places() const { return places_; }
    // Whether the whole document was replaced.
    bool wrote_whole() const { return whole_.has_value(); }
    bool empty() const { return kept_.empty() && !whole_; }

    // Puts every kept value back into `document`, the newest first, and
    // empties the journal.
    void restore(Json& document);

    // Whether every place where `after` differs from `before` is one the
    // journal holds, and `before` is what the kept values say: the
    // journal's promise, asserted by builds with assertions after every
    // command so that a write that passed it by fails the tests.
    bool accounts_for(const Json& before, const Json& after) const;

private:
    struct Kept {
        Place place;
        std::optional<Json> value;  // nullopt: the place was absent
    };
    std::deque<Kept> kept_;  // a deque: before() hands out references into it
    std::set<Place, std::less<>> places_;
    std::optional<Json> whole_;
};

}  // namespace corvalen::domain
