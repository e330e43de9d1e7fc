#pragma once
// The trial play's views as the window received them. A view of a large
// world is mostly objects that did not change since the window's last one;
// the window names the view it holds, and the answer leaves out each object
// whose text that view already shows: written as 0 (the window puts its own
// copy in), or, when the window holds the very view last written and the
// view shows the same objects, not written at all (the objects then are a
// patch on the held view's), so that an answer costs what changed.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/domain/session_projection.h"
#include "corvalen/protocol/json_writer.h"

namespace corvalen::domain {
struct BrowserHost;
}  // namespace corvalen::domain

namespace corvalen::local_authoring {

// Each object as last written to the window, and the number of the first
// view of the window that showed its text (it has shown it since).
struct PreviewViewLedger {
    struct Written {
        std::shared_ptr<const domain::ProjectedObject> object;
        std::uint64_t since = 0;
    };
    // The host the texts are of: a new host starts them anew.
    std::weak_ptr<const domain::BrowserHost> host;
    std::map<std::string, Written, std::less<>> objects;
    // The objects of the view whose objects were last written (`objects_view`),
    // in its order; each is held by `objects`.
    std::vector<const domain::ProjectedObject*> shown;
    std::uint64_t objects_view = 0;
    // The newest view number given; numbers rise across hosts and sessions.
    std::uint64_t newest = 0;
    // The entity revisions of the view last written (as its `view` holds
    // them, and its objects' apart when it kept them so) and its number, of
    // the host `revisions_host`.
    Json revisions;
    std::optional<domain::ObjectRevisionList> object_revisions;
    std::uint64_t revisions_view = 0;
    std::weak_ptr<const domain::BrowserHost> revisions_host;
};

namespace detail {

// The next view number of the process: never the same twice.
std::uint64_t next_preview_view_number();

// How a view's objects were written for the window.
enum class WindowObjects {
    // Every object's text.
    Whole,
    // Every object, those whose text the held view shows as 0.
    Since,
    // Only the objects whose text changed since the held view, which shows
    // the same objects.
    Patch,
};

// Writes `objects` (the view's objects) as view `number` of the host for a
// window holding view `held` (0: none, or one the ledger cannot answer for:
// not a view of this host that it gave).
WindowObjects write_window_objects(JsonWriter& out, PreviewViewLedger& ledger,
                                   const std::shared_ptr<const domain::BrowserHost>& host,
                                   const domain::ProjectedObjectList& objects, std::uint64_t held,
                                   std::uint64_t number);

// Writes `revisions` (the member "entity_revisions" of `projected`'s view)
// as view `number` of the host for a window holding view `held`: when
// `held` is the view last written, as a merge patch against its revisions
// (the entries changed or added, and null for each one gone), else whole.
// Answers whether it wrote a patch.
bool write_window_revisions(JsonWriter& out, PreviewViewLedger& ledger,
                            const std::shared_ptr<const domain::BrowserHost>& host, const Json& revisions,
                            const domain::ProjectedView& projected, std::uint64_t held, std::uint64_t number);

}  // namespace detail
}  // namespace corvalen::local_authoring
