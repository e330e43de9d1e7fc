#pragma once
// The trial play's views as the window received them. A view of a large
// world is mostly objects that did not change since the window's last one;
// the window names the view it holds, and the answer leaves out each object
// whose text that view already shows: written as 0 (the window puts its own
// copy in), or, when the views since the held one show the same objects,
// not written at all (the objects then are a patch on the held view's), so
// that an answer costs what changed.

#include <cstddef>
#include <cstdint>
#include <functional>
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
//
// The page has several requests on their way at once (a presence sample, a
// physics update, a command), each naming the view it held when it left, so
// an answer is often written for a view that is no longer the last one
// written. Such a view is answered as a patch too while every view since
// has shown the same objects: an object is written when its text is newer
// than the held view. The entity revisions of the last few views are kept
// for the same answers.
struct PreviewViewLedger {
    using Text = std::shared_ptr<const std::string>;
    struct ViewTexts {
        std::map<std::string, Text, std::less<>> members;
        std::map<std::string, std::vector<Text>, std::less<>> lists;
    };
    struct Written {
        std::shared_ptr<const domain::ProjectedObject> object;
        std::uint64_t since = 0;
    };
    // The host the texts are of: a new host starts them anew.
    std::weak_ptr<const domain::BrowserHost> host;
    std::map<std::string, Written, std::less<>> objects;
    // The objects of the view whose objects were last written (`objects_view`),
    // in its order: entries of `objects`, each beside a copy of its object's
    // address and its `since`, so that a walk over a large world's unchanged
    // objects reads one array instead of every entry of the map.
    struct Shown {
        Written* entry = nullptr;
        const domain::ProjectedObject* object = nullptr;
        std::uint64_t since = 0;
    };
    std::vector<Shown> shown;
    std::uint64_t objects_view = 0;
    // The first of the views since which every view written showed the
    // objects of `shown`, in that order.
    std::uint64_t same_objects_since = 0;
    // The newest view number given; numbers rise across hosts and sessions.
    std::uint64_t newest = 0;
    // What the ledger keeps of a view written: its entity revisions (as its
    // `view` holds them, and its objects' apart when it kept them so), the
    // bodies its physics names ("object_ids") and its catalogue of the
    // assets the play may load ("preview_assets").
    struct KeptView {
        std::uint64_t number = 0;
        std::shared_ptr<const Json> revisions;
        std::optional<domain::ObjectRevisionList> object_revisions;
        std::shared_ptr<const Json> bodies;
        std::shared_ptr<const Json> assets;
        // The text of each of its other members, and each entry's of the
        // gimmick log and the chat (WindowMembers); shared with the views
        // after it where they are the same.
        std::shared_ptr<const ViewTexts> members;
    };
    // Those of the last views written, oldest first, of the host
    // `kept_host`.
    std::vector<KeptView> kept;
    std::weak_ptr<const domain::BrowserHost> kept_host;
    // The catalogue of the project's assets last handed to the views, and
    // the asset records it was made of: an answer made while they stand
    // shares it, instead of making every asset's view anew.
    std::map<std::string, Json, std::less<>> catalog_records;
    std::shared_ptr<const Json> catalog;
    // The text of each gimmick log entry the last view showed, by the
    // address of the entry's members in the play's state: good while that
    // very state lives (an entry is never changed once made), for every
    // entry but the newest made since (automation_log_entries_made), which
    // may stand where an entry dropped from the log stood. Writing a
    // hundred entries to compare them took a use's answer as long again.
    struct LogTexts {
        std::weak_ptr<const Json> state;
        std::uint64_t made = 0;
        // By address, in ascending order.
        std::vector<std::pair<const void*, Text>> texts;
    };
    LogTexts log;
};

// How many views the ledger keeps the revisions and bodies of: more than
// the page ever has requests on their way.
inline constexpr std::size_t kKeptViews = 8;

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
// not a view of this host that it gave): a patch on the held view when it
// and every view since showed the same objects as this one.
WindowObjects write_window_objects(JsonWriter& out, PreviewViewLedger& ledger,
                                   const std::shared_ptr<const domain::BrowserHost>& host,
                                   const domain::ProjectedObjectList& objects, std::uint64_t held,
                                   std::uint64_t number);

// Writes `revisions` (the member "entity_revisions" of `projected`'s view)
// as view `number` of the host for a window holding view `held`: when
// `held` is one of the last views written, as a merge patch against its
// revisions (the entries changed or added, and null for each one gone),
// else whole. Answers whether it wrote a patch.
bool write_window_revisions(JsonWriter& out, PreviewViewLedger& ledger,
                            const std::shared_ptr<const domain::BrowserHost>& host, const Json& revisions,
                            const domain::ProjectedView& projected, std::uint64_t held, std::uint64_t number);

// Writes `physics` (the member "physics" of view `number`) for a window
// holding view `held`: its "object_ids" as 0 when they are those of the
// held view, one of the last views written (a world's settled bodies are
// there in every view). Answers whether it left them out.
bool write_window_physics(JsonWriter& out, PreviewViewLedger& ledger,
                          const std::shared_ptr<const domain::BrowserHost>& host, const Json& physics,
                          std::uint64_t held, std::uint64_t number);

// Writes `assets` (the member "preview_assets" of view `number`) for a
// window holding view `held`: as 0 when it is the held view's, one of the
// last views written (the project's assets seldom change during a play).
// Answers whether it left it out.
bool write_window_assets(JsonWriter& out, PreviewViewLedger& ledger,
                         const std::shared_ptr<const domain::BrowserHost>& host,
                         const std::shared_ptr<const Json>& assets, std::uint64_t held, std::uint64_t number);

// The members of view `number` for a window holding view `held`, one of
// the last views written: every member whose text is the held view's is
// left out (the window keeps its own), and the gimmick log and the chat are
// written as the entries new since the held view's around the run of its
// entries they keep, {"after", "before", "count", "from"}: the list is
// `before`, then `count` of the held list's entries from `from`, then
// `after`. A view is mostly what the last one was while a timeline runs,
// and the log and the chat grow with the play: whole, every answer carried
// them again. The objects, the entity revisions, the physics and the
// catalogue of assets have forms of their own and are always written.
// Without a held view it writes every member, and keeps their texts for
// the answers after it all the same.
class WindowMembers {
public:
    WindowMembers(PreviewViewLedger& ledger, const std::shared_ptr<const domain::BrowserHost>& host,
                  std::uint64_t held, std::uint64_t number);
    WindowMembers(const WindowMembers&) = delete;
    WindowMembers& operator=(const WindowMembers&) = delete;

    // Whether members are left out as the held view's.
    bool since_held() const { return base_ != nullptr; }

    // Writes member `key` of `projected`, whose value `value` writes.
    void write(JsonWriter& out, std::string_view key, const domain::ProjectedMemberValue& value,
               const domain::ProjectedView& projected);

    // Keeps the texts with view `number`.
    void keep();

private:
    // The texts of the view's log entries, each written unless the ledger
    // kept it.
    std::vector<PreviewViewLedger::Text> log_texts(const domain::ProjectedView& projected);
    void write_list(JsonWriter& out, std::string_view key, std::vector<PreviewViewLedger::Text> entries);

    PreviewViewLedger& ledger_;
    std::shared_ptr<const domain::BrowserHost> host_;
    std::uint64_t number_;
    std::shared_ptr<const PreviewViewLedger::ViewTexts> base_;
    std::shared_ptr<PreviewViewLedger::ViewTexts> texts_;
};

// The catalogue of `records` (the project's assets) as
// draft_asset_use_catalog makes it: the ledger's own while the records
// are those it was made of, else made anew and kept.
std::shared_ptr<const Json> kept_asset_catalog(PreviewViewLedger& ledger,
                                               const std::map<std::string, Json, std::less<>>& records,
                                               const std::function<Json()>& make);

}  // namespace detail
}  // namespace corvalen::local_authoring
