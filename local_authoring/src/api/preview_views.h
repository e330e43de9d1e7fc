#pragma once
// The trial play's views as the window received them. A view of a large
// world is mostly objects that did not change since the window's last one;
// the window names the view it holds, and the answer writes each object
// whose text that view already shows as 0 (the window puts its own copy in).

#include <cstdint>
#include <map>
#include <memory>
#include <string>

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
    // The newest view number given; numbers rise across hosts and sessions.
    std::uint64_t newest = 0;
    // The entity revisions of the view last written and its number, of the
    // host `revisions_host`.
    Json revisions;
    std::uint64_t revisions_view = 0;
    std::weak_ptr<const domain::BrowserHost> revisions_host;
};

namespace detail {

// The next view number of the process: never the same twice.
std::uint64_t next_preview_view_number();

// Writes `objects` (the view's objects) as view `number` of the host for
// a window holding view `held` (0: none); every object whose text the held
// view shows is written as 0. Answers whether `held` was one the ledger
// can answer for (a view of this host that it gave).
bool write_window_objects(JsonWriter& out, PreviewViewLedger& ledger,
                          const std::shared_ptr<const domain::BrowserHost>& host,
                          const domain::ProjectedObjectList& objects,
                          std::uint64_t held, std::uint64_t number);

// Writes `revisions` (the view's entity revisions) as view `number` of the
// host for a window holding view `held`: when `held` is the view last
// written, as a merge patch against its revisions (the entries changed or
// added, and null for each one gone), else whole. Answers whether it wrote
// a patch.
bool write_window_revisions(JsonWriter& out, PreviewViewLedger& ledger,
                            const std::shared_ptr<const domain::BrowserHost>& host, const Json& revisions,
                            std::uint64_t held, std::uint64_t number);

}  // namespace detail
}  // namespace corvalen::local_authoring
