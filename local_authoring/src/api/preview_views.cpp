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
                          const std::shared_ptr<const domain::BrowserHost>& host, const Json& objects,
                          std::uint64_t held, std::uint64_t number) {
    if (!same_host(ledger.host, host)) {
        ledger.objects.clear();
        ledger.host = host;
        held = 0;
    } else if (held > ledger.newest) {
        held = 0;
    }
    ledger.newest = number;
    if (!objects.is_object()) {
        ledger.objects.clear();
        out.value(objects);
        return held != 0;
    }
    // Both walk the ids in ascending byte order: one pass keeps the ledger
    // to the objects of this view.
    auto kept = ledger.objects.begin();
    out.begin_object();
    for (const auto& [id, object] : objects.get_ref<const Json::object_t&>()) {
        while (kept != ledger.objects.end() && kept->first < id) kept = ledger.objects.erase(kept);
        std::string text = to_compact_json(object);
        out.key(id);
        if (kept != ledger.objects.end() && kept->first == id) {
            if (kept->second.text != text) {
                out.json_text(text);
                kept->second = PreviewViewLedger::Written{std::move(text), number};
            } else if (held != 0 && kept->second.since <= held) {
                out.unsigned_integer(0);
            } else {
                out.json_text(text);
            }
            ++kept;
        } else {
            out.json_text(text);
            kept = std::next(ledger.objects.emplace_hint(kept, id, PreviewViewLedger::Written{std::move(text), number}));
        }
    }
    ledger.objects.erase(kept, ledger.objects.end());
    out.end_object();
    return held != 0;
}

}  // namespace corvalen::local_authoring::detail
