#include "api/preview_views.h"

#include <atomic>

namespace corvalen::local_authoring::detail {

namespace {

bool same_host(const std::weak_ptr<const domain::BrowserHost>& held,
               const std::shared_ptr<const domain::BrowserHost>& host) {
    return !held.owner_before(host) && !host.owner_before(held) && !held.expired();
}

}  // namespace

std::uint64_t next_preview_view_number() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

bool write_window_objects(JsonWriter& out, PreviewViewLedger& ledger,
                          const std::shared_ptr<const domain::BrowserHost>& host,
                          const domain::ProjectedObjectList& objects, std::uint64_t held, std::uint64_t number) {
    if (!same_host(ledger.host, host)) {
        ledger.objects.clear();
        ledger.host = host;
        held = 0;
    } else if (held > ledger.newest) {
        held = 0;
    }
    ledger.newest = number;
    // Both walk the ids in ascending byte order: one pass keeps the ledger
    // to the objects of this view.
    auto kept = ledger.objects.begin();
    out.begin_object();
    for (const auto& object : objects) {
        const std::string& id = object->id;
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
    return held != 0;
}

bool write_window_revisions(JsonWriter& out, PreviewViewLedger& ledger,
                            const std::shared_ptr<const domain::BrowserHost>& host, const Json& revisions,
                            std::uint64_t held, std::uint64_t number) {
    const bool patch = held != 0 && held == ledger.revisions_view && same_host(ledger.revisions_host, host) &&
                       ledger.revisions.is_object() && revisions.is_object();
    ledger.revisions_view = number;
    ledger.revisions_host = host;
    if (!patch) {
        out.value(revisions);
        ledger.revisions = revisions;
        return false;
    }
    // Both walk their keys in ascending byte order; the ledger is brought
    // to this view's revisions by the same changes the patch names.
    auto& kept = ledger.revisions.get_ref<Json::object_t&>();
    auto was = kept.begin();
    out.begin_object();
    for (const auto& [key, value] : revisions.get_ref<const Json::object_t&>()) {
        while (was != kept.end() && was->first < key) {
            out.key(was->first).null();
            was = kept.erase(was);
        }
        if (was != kept.end() && was->first == key) {
            if (!json_identical(was->second, value)) {
                out.key(key).value(value);
                was->second = value;
            }
            ++was;
            continue;
        }
        out.key(key).value(value);
        was = std::next(kept.emplace_hint(was, key, value));
    }
    while (was != kept.end()) {
        out.key(was->first).null();
        was = kept.erase(was);
    }
    out.end_object();
    return true;
}

}  // namespace corvalen::local_authoring::detail
