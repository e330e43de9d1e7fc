#include "api/preview_views.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "corvalen/domain/automation_events.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::local_authoring::detail {

namespace {

bool same_host(const std::weak_ptr<const domain::BrowserHost>& held,
               const std::shared_ptr<const domain::BrowserHost>& host) {
    return !held.owner_before(host) && !host.owner_before(held) && !held.expired();
}

// Whether `objects` are, in order, objects of the ids of `shown`: the very
// same objects are compared by address, and only the others by id, so that
// the walk over a large world's unchanged objects costs little.
bool same_ids(const std::vector<PreviewViewLedger::Shown>& shown, const domain::ProjectedObjectList& objects) {
    if (shown.size() != objects.size()) return false;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const domain::ProjectedObject* was = shown[i].object;
        if (was != objects[i].get() && was->id != objects[i]->id) return false;
    }
    return true;
}

// The objects changed since the held view, which showed the same objects
// as every view since: those whose text is newer than it. The ledger's
// entries are brought to this view's objects.
void write_objects_patch(JsonWriter& out, PreviewViewLedger& ledger, const domain::ProjectedObjectList& objects,
                         std::uint64_t held, std::uint64_t number) {
    out.begin_object();
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto& object = objects[i];
        PreviewViewLedger::Shown& shown = ledger.shown[i];
        if (shown.object != object.get()) {
            // The host keeps an unchanged object's value: the same one is
            // the same text, and another may still be.
            PreviewViewLedger::Written& written = *shown.entry;
            if (written.object->text != object->text) {
                written = PreviewViewLedger::Written{object, number};
            } else {
                written.object = object;
            }
            shown = PreviewViewLedger::Shown{&written, object.get(), written.since};
        }
        if (shown.since > held) out.key(object->id).json_text(object->text);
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
        while (kept != ledger.objects.end() && kept->first < id) kept = ledger.objects.erase(kept);
        out.key(id);
        if (kept != ledger.objects.end() && kept->first == id) {
            PreviewViewLedger::Written& written = kept->second;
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
            ledger.shown.push_back({&written, written.object.get(), written.since});
            ++kept;
        } else {
            out.json_text(object->text);
            kept = ledger.objects.emplace_hint(kept, id, PreviewViewLedger::Written{object, number});
            ledger.shown.push_back({&kept->second, kept->second.object.get(), kept->second.since});
            ++kept;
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

// The changes of the objects' entries between the held view (its objects'
// revisions `before`, and the objects the ledger last wrote, which it
// showed) and `projected`: null for an object gone, its counter for one come
// or one whose counter changed.
void add_object_revision_changes(std::vector<std::pair<std::string, Json>>& changes, const PreviewViewLedger& ledger,
                                 const domain::ObjectRevisionList& before, const domain::ProjectedView& projected) {
    const domain::ObjectRevisionList& now = *projected.object_revisions;
    const domain::ProjectedObjectList& objects = *projected.objects;
    std::set<std::string_view> came_or_went;
    if (!same_ids(ledger.shown, objects)) {
        // Both in ascending id order.
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < ledger.shown.size() || j < objects.size()) {
            const std::string* was = i < ledger.shown.size() ? &ledger.shown[i].object->id : nullptr;
            if (j == objects.size() || (was != nullptr && *was < objects[j]->id)) {
                changes.emplace_back(domain::resource_key("object", *was), nullptr);
                came_or_went.insert(*was);
                ++i;
            } else if (was == nullptr || objects[j]->id < *was) {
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

// The kept view of that number of the host, made (the oldest dropped past
// kKeptViews) when it is not kept yet; a new host starts them anew.
PreviewViewLedger::KeptView& kept_view(PreviewViewLedger& ledger, const std::shared_ptr<const domain::BrowserHost>& host,
                                       std::uint64_t number) {
    if (!same_host(ledger.kept_host, host)) {
        ledger.kept.clear();
        ledger.kept_host = host;
    }
    if (!ledger.kept.empty() && ledger.kept.back().number == number) return ledger.kept.back();
    if (ledger.kept.size() >= kKeptViews) ledger.kept.erase(ledger.kept.begin());
    ledger.kept.push_back(PreviewViewLedger::KeptView{number, nullptr, std::nullopt, nullptr, nullptr, nullptr});
    return ledger.kept.back();
}

// The kept view `held` of the host, when it is kept.
const PreviewViewLedger::KeptView* held_view(const PreviewViewLedger& ledger,
                                             const std::shared_ptr<const domain::BrowserHost>& host,
                                             std::uint64_t held) {
    if (held == 0 || !same_host(ledger.kept_host, host)) return nullptr;
    for (const PreviewViewLedger::KeptView& kept : ledger.kept) {
        if (kept.number == held) return &kept;
    }
    return nullptr;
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
        ledger.same_objects_since = 0;
        ledger.host = host;
        held = 0;
    } else if (held > ledger.newest) {
        held = 0;
    }
    ledger.newest = number;
    const bool same = ledger.objects_view != 0 && same_ids(ledger.shown, objects);
    const bool patch = held != 0 && same && held >= ledger.same_objects_since;
    ledger.objects_view = number;
    if (patch) {
        write_objects_patch(out, ledger, objects, held, number);
        return WindowObjects::Patch;
    }
    if (!same) ledger.same_objects_since = number;
    write_objects_since(out, ledger, objects, held, number);
    return held != 0 ? WindowObjects::Since : WindowObjects::Whole;
}

bool write_window_revisions(JsonWriter& out, PreviewViewLedger& ledger,
                            const std::shared_ptr<const domain::BrowserHost>& host, const Json& revisions,
                            const domain::ProjectedView& projected, std::uint64_t held, std::uint64_t number) {
    const bool apart = projected.object_revisions.has_value() && projected.objects != nullptr;
    const PreviewViewLedger::KeptView* base = held_view(ledger, host, held);
    bool patch = base != nullptr && base->revisions != nullptr && base->revisions->is_object() &&
                 revisions.is_object() && apart == base->object_revisions.has_value();
    // The objects' revisions kept apart are patched over the objects of the
    // held view: an object's entry comes and goes with the object. The
    // objects were last written for the held view, or an earlier one showed
    // the same objects as this view when every view since did.
    if (patch && apart) {
        patch = same_host(ledger.host, host) &&
                (ledger.objects_view == held ||
                 (held >= ledger.same_objects_since && same_ids(ledger.shown, *projected.objects)));
    }
    std::shared_ptr<const Json> kept;
    if (!patch) {
        domain::write_entity_revisions(out, revisions, projected);
        kept = std::make_shared<const Json>(revisions);
    } else {
        // The changes, sorted before they are written: the objects' entries
        // kept apart fall among the others.
        std::vector<std::pair<std::string, Json>> changes;
        // Both walk their keys in ascending byte order.
        const auto& before = base->revisions->get_ref<const Json::object_t&>();
        auto was = before.begin();
        for (const auto& [key, value] : revisions.get_ref<const Json::object_t&>()) {
            while (was != before.end() && was->first < key) {
                changes.emplace_back(was->first, nullptr);
                ++was;
            }
            if (was != before.end() && was->first == key) {
                if (!json_identical(was->second, value)) changes.emplace_back(key, value);
                ++was;
                continue;
            }
            changes.emplace_back(key, value);
        }
        for (; was != before.end(); ++was) changes.emplace_back(was->first, nullptr);
        // Unchanged, the held view's revisions serve this view too.
        kept = changes.empty() ? base->revisions : std::make_shared<const Json>(revisions);
        if (apart) add_object_revision_changes(changes, ledger, *base->object_revisions, projected);
        std::sort(changes.begin(), changes.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        out.begin_object();
        for (const auto& [key, value] : changes) out.key(key).value(value);
        out.end_object();
    }
    PreviewViewLedger::KeptView& written = kept_view(ledger, host, number);
    written.revisions = std::move(kept);
    written.object_revisions = apart ? projected.object_revisions : std::nullopt;
    return patch;
}

namespace {

// Whether `value` is what the held view kept under `member`; the view
// written keeps it too, shared with the held view's when it is the same.
bool kept_as_held(PreviewViewLedger& ledger, const std::shared_ptr<const domain::BrowserHost>& host,
                  std::shared_ptr<const Json> PreviewViewLedger::KeptView::*member, const Json* value,
                  std::uint64_t held, std::uint64_t number) {
    const PreviewViewLedger::KeptView* base = held_view(ledger, host, held);
    const std::shared_ptr<const Json>* was = base != nullptr ? &(base->*member) : nullptr;
    const bool same = value != nullptr && was != nullptr && *was != nullptr && json_identical(**was, *value);
    std::shared_ptr<const Json> kept = same ? *was : nullptr;
    if (value != nullptr && kept == nullptr) kept = std::make_shared<const Json>(*value);
    kept_view(ledger, host, number).*member = std::move(kept);
    return same;
}

}  // namespace

bool write_window_physics(JsonWriter& out, PreviewViewLedger& ledger,
                          const std::shared_ptr<const domain::BrowserHost>& host, const Json& physics,
                          std::uint64_t held, std::uint64_t number) {
    const Json* bodies = physics.is_object() ? domain::find_member(physics, "object_ids") : nullptr;
    const bool same = kept_as_held(ledger, host, &PreviewViewLedger::KeptView::bodies, bodies, held, number);
    if (!same) {
        out.value(physics);
        return false;
    }
    out.begin_object();
    for (const auto& [key, value] : physics.get_ref<const Json::object_t&>()) {
        out.key(key);
        if (key == "object_ids") {
            out.unsigned_integer(0);
        } else {
            out.value(value);
        }
    }
    out.end_object();
    return true;
}

bool write_window_assets(JsonWriter& out, PreviewViewLedger& ledger,
                         const std::shared_ptr<const domain::BrowserHost>& host,
                         const std::shared_ptr<const Json>& assets, std::uint64_t held, std::uint64_t number) {
    // The catalogue is shared with the ledger while the project's assets
    // stand: the held view's own is the same at once, and a new one is
    // kept without a copy.
    const PreviewViewLedger::KeptView* base = held_view(ledger, host, held);
    const std::shared_ptr<const Json>* was = base != nullptr ? &base->assets : nullptr;
    const bool same = was != nullptr && *was != nullptr && (*was == assets || json_identical(**was, *assets));
    kept_view(ledger, host, number).assets = same ? *was : assets;
    if (same) {
        out.unsigned_integer(0);
    } else {
        out.value(*assets);
    }
    return same;
}

namespace {

// The members written in forms of their own (write_window_objects, and so
// on), never left out.
constexpr std::array<std::string_view, 4> kOwnForms = {"entity_revisions", "objects", "physics", "preview_assets"};
constexpr std::string_view kLog = "automation_logs";
constexpr std::string_view kChat = "messages";

PreviewViewLedger::Text text_written(const std::function<void(JsonWriter&)>& write) {
    JsonWriter writer;
    write(writer);
    return std::make_shared<const std::string>(writer.take());
}

PreviewViewLedger::Text text_of(const Json& value) {
    return text_written([&](JsonWriter& out) { out.value(value); });
}

}  // namespace

WindowMembers::WindowMembers(PreviewViewLedger& ledger, const std::shared_ptr<const domain::BrowserHost>& host,
                             std::uint64_t held, std::uint64_t number)
    : ledger_(ledger), host_(host), number_(number), texts_(std::make_shared<PreviewViewLedger::ViewTexts>()) {
    if (const PreviewViewLedger::KeptView* base = held_view(ledger, host, held)) base_ = base->members;
}

void WindowMembers::write(JsonWriter& out, std::string_view key, const domain::ProjectedMemberValue& value,
                          const domain::ProjectedView& projected) {
    if (std::find(kOwnForms.begin(), kOwnForms.end(), key) != kOwnForms.end()) {
        out.key(key);
        value(out);
        return;
    }
    const Json* member = domain::find_member(projected.view, key);
    if (key == kLog && member != nullptr && member->is_array()) {
        write_list(out, key, log_texts(projected));
        return;
    }
    if (key == kChat && member != nullptr && member->is_array()) {
        std::vector<PreviewViewLedger::Text> entries;
        entries.reserve(member->size());
        for (const Json& entry : *member) entries.push_back(text_of(entry));
        write_list(out, key, std::move(entries));
        return;
    }
    PreviewViewLedger::Text text = text_written(value);
    if (base_ != nullptr) {
        const auto held = base_->members.find(key);
        if (held != base_->members.end() && *held->second == *text) {
            texts_->members.emplace(std::string(key), held->second);
            return;
        }
    }
    out.key(key).json_text(*text);
    texts_->members.emplace(std::string(key), std::move(text));
}

std::vector<PreviewViewLedger::Text> WindowMembers::log_texts(const domain::ProjectedView& projected) {
    const std::uint64_t made = domain::automation_log_entries_made();
    PreviewViewLedger::LogTexts& kept = ledger_.log;
    const std::shared_ptr<const Json>& state = projected.source;
    const Json* logs = state != nullptr ? domain::find_member(*state, kLog) : nullptr;
    const bool same = logs != nullptr && logs->is_array() && !kept.state.owner_before(state) &&
                      !state.owner_before(kept.state) && !kept.state.expired();
    // The entries of the state's log from this place on may be new.
    std::size_t fresh_from = 0;
    const Json* first = nullptr;
    if (same) {
        const std::uint64_t since = made - kept.made;
        fresh_from = since >= logs->size() ? 0 : logs->size() - static_cast<std::size_t>(since);
        first = logs->empty() ? nullptr : &(*logs)[0];
    }
    const auto by_address = [](const auto& entry, const void* at) { return entry.first < at; };
    std::vector<std::pair<const void*, PreviewViewLedger::Text>> texts;
    texts.reserve(projected.log.size());
    std::vector<PreviewViewLedger::Text> entries;
    entries.reserve(projected.log.size());
    for (const Json* entry : projected.log) {
        const void* at = entry->is_object() ? static_cast<const void*>(&entry->get_ref<const Json::object_t&>()) : nullptr;
        const bool placed = first != nullptr && entry >= first && entry < first + logs->size();
        const bool seen = placed && at != nullptr && static_cast<std::size_t>(entry - first) < fresh_from;
        auto found = kept.texts.end();
        if (seen) {
            found = std::lower_bound(kept.texts.begin(), kept.texts.end(), at, by_address);
            if (found != kept.texts.end() && found->first != at) found = kept.texts.end();
        }
        PreviewViewLedger::Text text = found != kept.texts.end() ? found->second : text_of(*entry);
        if (at != nullptr) texts.emplace_back(at, text);
        entries.push_back(std::move(text));
    }
    std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    kept = PreviewViewLedger::LogTexts{state, made, std::move(texts)};
    return entries;
}

void WindowMembers::write_list(JsonWriter& out, std::string_view key, std::vector<PreviewViewLedger::Text> entries) {
    const std::vector<PreviewViewLedger::Text>* held = nullptr;
    if (base_ != nullptr) {
        if (const auto found = base_->lists.find(key); found != base_->lists.end()) held = &found->second;
    }
    // The first entry the held list has, and the run of its entries from
    // there that this list keeps in their order.
    std::size_t from = 0;
    std::size_t at = entries.size();
    std::size_t count = 0;
    if (held != nullptr && !held->empty()) {
        const auto same = [](const PreviewViewLedger::Text& a, const PreviewViewLedger::Text& b) {
            return a == b || *a == *b;
        };
        // An entry kept from the held view is its very text (the log's are);
        // the others are looked for by what they say.
        // (text, its first place in the held list), by the text's address.
        std::vector<std::pair<const std::string*, std::size_t>> by_text;
        by_text.reserve(held->size());
        for (std::size_t i = 0; i < held->size(); ++i) by_text.emplace_back((*held)[i].get(), i);
        std::stable_sort(by_text.begin(), by_text.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::optional<std::pair<std::size_t, std::size_t>> start;  // (in entries, in held)
        for (std::size_t b = 0; b < entries.size() && !start; ++b) {
            const auto found = std::lower_bound(by_text.begin(), by_text.end(), entries[b].get(),
                                                [](const auto& entry, const std::string* text) { return entry.first < text; });
            if (found != by_text.end() && found->first == entries[b].get()) start.emplace(b, found->second);
        }
        if (!start) {
            std::map<std::string_view, std::size_t, std::less<>> by_content;
            for (std::size_t i = held->size(); i-- > 0;) by_content.insert_or_assign(*(*held)[i], i);
            for (std::size_t b = 0; b < entries.size() && !start; ++b) {
                if (const auto found = by_content.find(*entries[b]); found != by_content.end()) {
                    start.emplace(b, found->second);
                }
            }
        }
        if (start) {
            std::tie(at, from) = *start;
            while (at + count < entries.size() && from + count < held->size() &&
                   same(entries[at + count], (*held)[from + count])) {
                entries[at + count] = (*held)[from + count];
                ++count;
            }
        }
    }
    // The held list itself: left out as any member the held view shows.
    if (held != nullptr && count == held->size() && count == entries.size()) {
        texts_->lists.insert_or_assign(std::string(key), std::move(entries));
        return;
    }
    out.key(key);
    if (count == 0) {
        out.begin_array();
        for (const auto& entry : entries) out.json_text(*entry);
        out.end_array();
    } else {
        out.begin_object().key("after").begin_array();
        for (std::size_t i = at + count; i < entries.size(); ++i) out.json_text(*entries[i]);
        out.end_array().key("before").begin_array();
        for (std::size_t i = 0; i < at; ++i) out.json_text(*entries[i]);
        out.end_array().key("count").unsigned_integer(count).key("from").unsigned_integer(from).end_object();
    }
    texts_->lists.insert_or_assign(std::string(key), std::move(entries));
}

void WindowMembers::keep() { kept_view(ledger_, host_, number_).members = std::move(texts_); }

std::shared_ptr<const Json> kept_asset_catalog(PreviewViewLedger& ledger,
                                               const std::map<std::string, Json, std::less<>>& records,
                                               const std::function<Json()>& make) {
    const auto same_record = [](const auto& kept, const auto& now) {
        return kept.first == now.first && json_identical(kept.second, now.second);
    };
    if (ledger.catalog == nullptr || ledger.catalog_records.size() != records.size() ||
        !std::equal(ledger.catalog_records.begin(), ledger.catalog_records.end(), records.begin(), same_record)) {
        ledger.catalog = std::make_shared<const Json>(make());
        ledger.catalog_records = records;
    }
    return ledger.catalog;
}

}  // namespace corvalen::local_authoring::detail
