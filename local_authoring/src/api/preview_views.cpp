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

}  // namespace corvalen::local_authoring::detail
