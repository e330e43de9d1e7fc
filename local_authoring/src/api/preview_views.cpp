#include "api/preview_views.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string_view>
#include <utility>

#include "corvalen/domain/identifiers.h"

namespace corvalen::local_authoring::detail {

namespace {

bool same_host(const std::weak_ptr<const domain::BrowserHost>& held,
               const std::shared_ptr<const domain::BrowserHost>& host) {
    return !held.owner_before(host) && !host.owner_before(held) && !held.expired();
}

// Whether `objects` are, in order, objects of the ids of `shown`: the very
// same objects are compared by address, and only the others by id, so that
// the walk over a large world's unchanged objects costs little.
bool same_ids(const std::vector<const domain::ProjectedObject*>& shown, const domain::ProjectedObjectList& objects) {
    if (shown.size() != objects.size()) return false;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != objects[i].get() && shown[i]->id != objects[i]->id) return false;
    }
    return true;
}

// The objects changed since the view the ledger last wrote, which the
// window holds and which showed the same objects: those whose text changed.
void write_objects_patch(JsonWriter& out, PreviewViewLedger& ledger, const domain::ProjectedObjectList& objects,
                         std::uint64_t number) {
    out.begin_object();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& object = objects[i];
        if (ledger.shown[i] == object.get()) continue;
        ledger.shown[i] = object.get();
        auto kept = ledger.objects.find(object->id);
        if (kept == ledger.objects.end()) {
            out.key(object->id).json_text(object->text);
            ledger.objects.emplace(object->id, PreviewViewLedger::Written{object, number});
            continue;
        }
        PreviewViewLedger::Written& written = kept->second;
        if (written.object->text != object->text) {
            out.key(object->id).json_text(object->text);
            written = PreviewViewLedger::Written{object, number};
        } else {
            written.object = object;
        }
    }
    out.end_object();
}

// Every object of the view, those whose text the window's view `held`
// shows (0: none) as 0; the ledger is brought to exactly these objects.
void write_objects_since(JsonWriter& out, PreviewViewLedger& ledger, const domain::ProjectedObjectList& objects,
                         std::uint64_t held, std::uint64_t number) {
    ledger.shown.clear();
    ledger.shown.reserve(objects.size());
    // Both walk the ids in ascending byte order: one pass keeps the ledger
    // to the objects of this view.
    auto kept = ledger.objects.begin();
    out.begin_object();
    for (const auto& object : objects) {
        const std::string& id = object->id;
        ledger.shown.push_back(object.get());
        while (kept != ledger.objects.end() && kept->first < id) kept = ledger.objects.erase(kept);
        out.key(id);
        if (kept != ledger.objects.end() && kept->first == id) {
            PreviewViewLedger::Written& written = kept->second;
            // The host keeps an unchanged object's value: the same one is
            // the same text, and another may still be.
            if (written.object != object && written.object->text != object->text) {
                out.json_text(object->text);
                written = PreviewViewLedger::Written{object, number};
            } else if (held != 0 && written.since <= held) {
                written.object = object;
                out.unsigned_integer(0);
            } else {
                written.object = object;
                out.json_text(object->text);
            }
            ++kept;
        } else {
            out.json_text(object->text);
            kept = std::next(ledger.objects.emplace_hint(kept, id, PreviewViewLedger::Written{object, number}));
        }
    }
    ledger.objects.erase(kept, ledger.objects.end());
    out.end_object();
}

// The counter of an object in a list of the revisions that are not 0.
std::uint64_t counter_in(const domain::ObjectRevisionList& revisions, std::string_view id) {
    const auto found = std::lower_bound(revisions.begin(), revisions.end(), id,
                                        [](const domain::ObjectRevision& r, std::string_view key) { return r.id < key; });
    return found != revisions.end() && found->id == id ? found->counter : 0;
}

// The changes of the objects' entries between the held view (the ledger's
// last objects and revisions) and `projected`: null for an object gone, its
// counter for one come or one whose counter changed.
void add_object_revision_changes(std::vector<std::pair<std::string, Json>>& changes, const PreviewViewLedger& ledger,
                                 const domain::ProjectedView& projected) {
    const domain::ObjectRevisionList& before = *ledger.object_revisions;
    const domain::ObjectRevisionList& now = *projected.object_revisions;
    const domain::ProjectedObjectList& objects = *projected.objects;
    std::set<std::string_view> came_or_went;
    if (!same_ids(ledger.shown, objects)) {
        // Both in ascending id order.
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < ledger.shown.size() || j < objects.size()) {
            if (j == objects.size() || (i < ledger.shown.size() && ledger.shown[i]->id < objects[j]->id)) {
                changes.emplace_back(domain::resource_key("object", ledger.shown[i]->id), nullptr);
                came_or_went.insert(ledger.shown[i]->id);
                ++i;
            } else if (i == ledger.shown.size() || objects[j]->id < ledger.shown[i]->id) {
                changes.emplace_back(domain::resource_key("object", objects[j]->id),
                                     Json(counter_in(now, objects[j]->id)));
                came_or_went.insert(objects[j]->id);
                ++j;
            } else {
                ++i;
                ++j;
            }
        }
    }
    // The others are shown in both views: one missing from a list is at
    // revision 0 there.
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < before.size() || b < now.size()) {
        const bool from_before = b == now.size() || (a < before.size() && before[a].id < now[b].id);
        const bool from_now = a == before.size() || (b < now.size() && now[b].id < before[a].id);
        const std::string& id = from_before ? before[a].id : now[b].id;
        const std::uint64_t was = from_now ? 0 : before[a].counter;
        const std::uint64_t is = from_before ? 0 : now[b].counter;
        if (was != is && !came_or_went.contains(id)) {
            changes.emplace_back(domain::resource_key("object", id), Json(is));
        }
        if (!from_now) ++a;
        if (!from_before) ++b;
    }
}

}  // namespace

std::uint64_t next_preview_view_number() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

WindowObjects write_window_objects(JsonWriter& out, PreviewViewLedger& ledger,
                                   const std::shared_ptr<const domain::BrowserHost>& host,
                                   const domain::ProjectedObjectList& objects, std::uint64_t held,
                                   std::uint64_t number) {
    if (!same_host(ledger.host, host)) {
        ledger.objects.clear();
        ledger.shown.clear();
        ledger.objects_view = 0;
        ledger.host = host;
        held = 0;
    } else if (held > ledger.newest) {
        held = 0;
    }
    ledger.newest = number;
    const bool patch = held != 0 && held == ledger.objects_view && same_ids(ledger.shown, objects);
    ledger.objects_view = number;
    if (patch) {
        write_objects_patch(out, ledger, objects, number);
        return WindowObjects::Patch;
    }
    write_objects_since(out, ledger, objects, held, number);
    return held != 0 ? WindowObjects::Since : WindowObjects::Whole;
}

bool write_window_revisions(JsonWriter& out, PreviewViewLedger& ledger,
                            const std::shared_ptr<const domain::BrowserHost>& host, const Json& revisions,
                            const domain::ProjectedView& projected, std::uint64_t held, std::uint64_t number) {
    const bool apart = projected.object_revisions.has_value() && projected.objects != nullptr;
    bool patch = held != 0 && held == ledger.revisions_view && same_host(ledger.revisions_host, host) &&
                 ledger.revisions.is_object() && revisions.is_object() &&
                 apart == ledger.object_revisions.has_value();
    // The objects' revisions kept apart are patched over the objects of the
    // held view: an object's entry comes and goes with the object.
    if (patch && apart) patch = ledger.objects_view == held && same_host(ledger.host, host);
    ledger.revisions_view = number;
    ledger.revisions_host = host;
    if (!patch) {
        domain::write_entity_revisions(out, revisions, projected);
        ledger.revisions = revisions;
        ledger.object_revisions = apart ? projected.object_revisions : std::nullopt;
        return false;
    }
    // The changes, sorted before they are written: the objects' entries
    // kept apart fall among the others.
    std::vector<std::pair<std::string, Json>> changes;
    // Both walk their keys in ascending byte order; the ledger is brought
    // to this view's revisions by the same changes the patch names.
    auto& kept = ledger.revisions.get_ref<Json::object_t&>();
    auto was = kept.begin();
    for (const auto& [key, value] : revisions.get_ref<const Json::object_t&>()) {
        while (was != kept.end() && was->first < key) {
            changes.emplace_back(was->first, nullptr);
            was = kept.erase(was);
        }
        if (was != kept.end() && was->first == key) {
            if (!json_identical(was->second, value)) {
                changes.emplace_back(key, value);
                was->second = value;
            }
            ++was;
            continue;
        }
        changes.emplace_back(key, value);
        was = std::next(kept.emplace_hint(was, key, value));
    }
    while (was != kept.end()) {
        changes.emplace_back(was->first, nullptr);
        was = kept.erase(was);
    }
    if (apart) {
        add_object_revision_changes(changes, ledger, projected);
        ledger.object_revisions = projected.object_revisions;
    }
    std::sort(changes.begin(), changes.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    out.begin_object();
    for (const auto& [key, value] : changes) out.key(key).value(value);
    out.end_object();
    return true;
}

}  // namespace corvalen::local_authoring::detail
