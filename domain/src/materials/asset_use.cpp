#include "corvalen/domain/asset_use.h"

#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/material_checks.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/validation/handout_markdown.h"

namespace corvalen::domain {

namespace {

struct RefusalText {
    std::string_view code;
    std::string_view message;
};

constexpr std::array<RefusalText, 6> kRefusals = {{
    {"SERVER_REQUIRED", "初めて使う素材はサーバーで確認してください"},
    {"FORBIDDEN", "新しく使用する素材は自分のライブラリから選択してください"},
    {"INVALID_EFFECT_ASSET", "エフェクトの再生にはエフェクト素材を選択してください"},
    {"SERVER_REQUIRED", "アバターセットをサーバーで確認してください"},
    {"FORBIDDEN", "アバターセットのモデルを利用できません"},
    {"FORBIDDEN", "自分のアバターセットを選択してください"},
}};

DomainError invalid_asset_kind(std::string_view message) {
    return domain_error("INVALID_ASSET_KIND", std::string(message));
}

std::string_view text_or_empty(const Json& value) { return as_text(value).value_or(std::string_view()); }

// How the scan treats a member, by its key. The first byte sorts the few
// special keys out before any text is compared: the scan asks this of every
// member it walks.
enum class KeyRole : std::uint8_t { Reference, Body, AssetIds, NewStrings, AssetRefs, ModelLodSets, Skipped, Other };

KeyRole key_role(std::string_view key) {
    if (key.empty()) return KeyRole::Other;
    switch (key.front()) {
        case 'a':
            if (key == "asset" || key == "asset_id" || key == "asset_ref") return KeyRole::Reference;
            if (key == "asset_ids") return KeyRole::AssetIds;
            if (key == "assets") return KeyRole::NewStrings;
            if (key == "asset_refs") return KeyRole::AssetRefs;
            break;
        case 'b':
            if (key == "body") return KeyRole::Body;
            break;
        case 'd':
            if (key == "dependency_asset_ids") return KeyRole::NewStrings;
            break;
        case 'm':
            if (key == "model_lod_sets") return KeyRole::ModelLodSets;
            break;
        case '_':
            if (key == "_asset_use_sources" || key == "_avatar_set_sources") return KeyRole::Skipped;
            break;
        default:
            break;
    }
    if (key.back() == 'd' && key.ends_with("_asset_id")) return KeyRole::Reference;
    return KeyRole::Other;
}

std::uint64_t load_word(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Byte equality of two short texts without a library call per key: by
// 8-byte words, the last one overlapping the one before.
bool same_text(std::string_view a, std::string_view b) {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    for (std::size_t i = 0; i + 8 < size; i += 8)
        if (load_word(a.data() + i) != load_word(b.data() + i)) return false;
    return load_word(a.data() + size - 8) == load_word(b.data() + size - 8);
}

// The asset ids an old value already showed: the images of its `body` and
// the strings of its `asset_ids`. Collected only when a new `body` or
// `asset_ids` asks for them.
class KnownReferences {
public:
    explicit KnownReferences(const Json& previous) : previous_(previous) {}

    bool contains(std::string_view id) {
        if (!collected_) collect();
        return ids_.contains(id);
    }

private:
    void collect() {
        collected_ = true;
        if (const auto body = as_text(member_or_null(previous_, "body")))
            ids_ = validation::collect_markdown_image_urls(*body);
        const Json& listed = member_or_null(previous_, "asset_ids");
        if (!listed.is_array()) return;
        for (const Json& element : listed)
            if (element.is_string()) ids_.insert(element.get_ref<const std::string&>());
    }

    const Json& previous_;
    bool collected_ = false;
    validation::AssetIdSet ids_;
};

// The text `id` of an array element, found from the root of its members'
// tree: the nodes of a large array are seldom in cache, and a search from
// the root reads fewer of them than a walk up to where "id" sorts.
std::optional<std::string_view> element_id(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    const Json::object_t& members = element.get_ref<const Json::object_t&>();
    const auto found = members.find(std::string_view("id"));
    if (found == members.end()) return std::nullopt;
    return as_text(found->second);
}

// A hash of a short text by 8-byte words: element ids are short, and a
// general byte hash costs more than the table probe it serves.
std::uint64_t id_hash(std::string_view id) {
    // The finaliser of MurmurHash3: every input bit reaches every output bit.
    const auto mix = [](std::uint64_t value) {
        value ^= value >> 33;
        value *= 0xFF51AFD7ED558CCDULL;
        value ^= value >> 33;
        value *= 0xC4CEB9FE1A85EC53ULL;
        return value ^ (value >> 33);
    };
    std::uint64_t hash = 0x243F6A8885A308D3ULL ^ id.size();
    if (id.size() < 8) {
        std::uint64_t word = 0;
        for (std::size_t at = 0; at < id.size(); ++at)
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(id[at])) << (8 * at);
        return mix(hash ^ word);
    }
    // Whole words, the last one overlapping the one before.
    for (std::size_t at = 0; at + 8 < id.size(); at += 8) hash = mix(hash ^ load_word(id.data() + at));
    return mix(hash ^ load_word(id.data() + id.size() - 8));
}

// Walking an array of objects chases pointers from each element to its
// members; asking for the members of the elements a few places ahead lets
// those reads overlap instead of waiting one after the other. A hint only:
// nothing is read that the walk would not read.
void prefetch_members_ahead(const Json::array_t& elements, std::size_t index) {
    constexpr std::size_t kMembersAhead = 4;
    constexpr std::size_t kObjectAhead = 8;
    if (index + kObjectAhead < elements.size())
        if (const auto* members = elements[index + kObjectAhead].get_ptr<const Json::object_t*>())
            __builtin_prefetch(members);
    if (index + kMembersAhead < elements.size())
        if (const auto* members = elements[index + kMembersAhead].get_ptr<const Json::object_t*>(); members && !members->empty())
            __builtin_prefetch(&*members->begin());
}

// The first object of an old array under each string `id`: an open
// addressing table over the array, built once per array, so matching a
// reordered array stays linear. An array of thousands of elements does not
// fit in cache, so the table is kept small (a slot is a part of the hash and
// an element's position, 8 bytes) and short ids are copied, in array order,
// beside it: a match is confirmed without reading the old element's id again.
class OldElementsById {
public:
    explicit OldElementsById(const Json::array_t& elements) : elements_(elements), ids_(elements.size()) {
        // A load of at most a half keeps probes short.
        std::size_t capacity = 16;
        while (capacity < elements.size() * 2) capacity *= 2;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (std::size_t index = 0; index < elements.size(); ++index) {
            prefetch_members_ahead(elements, index);
            const auto id = element_id(elements[index]);
            if (!id) continue;
            const std::uint64_t hash = id_hash(*id);
            const auto tag = static_cast<std::uint32_t>(hash >> 32);
            std::size_t at = hash & mask_;
            for (; slots_[at].index_plus_one != 0; at = (at + 1) & mask_)
                if (slots_[at].tag == tag && ids_[slots_[at].index_plus_one - 1].equals(*id)) break;
            if (slots_[at].index_plus_one != 0) continue;  // a later element with an id seen before
            ids_[index] = IdText(*id);
            slots_[at] = Slot{tag, static_cast<std::uint32_t>(index + 1)};
        }
    }

    const Json* find(std::string_view id) const {
        const std::uint64_t hash = id_hash(id);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t at = hash & mask_; slots_[at].index_plus_one != 0; at = (at + 1) & mask_) {
            const std::size_t index = slots_[at].index_plus_one - 1;
            if (slots_[at].tag == tag && ids_[index].equals(id)) return &elements_[index];
        }
        return nullptr;
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t index_plus_one = 0;  // 0: empty
    };

    // An id of up to kInline bytes held in place; a longer one points into
    // the old array.
    class IdText {
    public:
        IdText() = default;
        explicit IdText(std::string_view id) : size_(id.size()) {
            if (id.size() <= kInline) std::memcpy(text_.bytes, id.data(), id.size());
            else text_.data = id.data();
        }
        bool equals(std::string_view id) const {
            if (size_ != id.size()) return false;
            return same_text(std::string_view(size_ <= kInline ? text_.bytes : text_.data, size_), id);
        }

    private:
        static constexpr std::size_t kInline = 24;
        std::size_t size_ = 0;
        union {
            char bytes[kInline];
            const char* data;
        } text_{};
    };

    const Json::array_t& elements_;
    std::vector<IdText> ids_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// Whether scanning a member can find anything, so that its old value is
// worth reading: a reference that is no text, a skipped key, and a plain
// value that is a scalar or an array of scalars hold nothing to check.
bool member_needs_scan(KeyRole role, const Json& value) {
    if (role == KeyRole::Skipped) return false;
    if (role == KeyRole::Reference) return value.is_string();
    if (role != KeyRole::Other || value.is_object()) return true;
    if (!value.is_array()) return false;
    for (const Json& element : value.get_ref<const Json::array_t&>())
        if (element.is_structured()) return true;
    return false;
}

class NewUseScan {
public:
    NewUseScan(const Json& state, const Json& sources, std::string_view identity_id)
        : state_(state), sources_(sources), identity_id_(identity_id) {}

    std::expected<void, DomainError> scan(const Json& previous, const Json& next, std::size_t depth = 0) const {
        if (depth >= kMaxJsonDepth) return {};
        if (next.is_array()) return scan_array(previous, next, depth);
        if (next.is_object()) return scan_object(previous, next, depth);
        return {};
    }

    // The answer depends on the id alone, and a large value names the same
    // few assets again and again: the last id that passed is not looked up
    // again.
    std::expected<void, DomainError> check(std::string_view asset_id) const {
        if (!last_passed_.empty() && same_text(last_passed_, asset_id)) return {};
        auto result = check_asset_use_source(state_, sources_, identity_id_, asset_id);
        if (result) last_passed_.assign(asset_id);
        return result;
    }

private:
    static const Json& null_value() {
        static const Json value;
        return value;
    }

    std::expected<void, DomainError> scan_array(const Json& previous, const Json& next, std::size_t depth) const {
        const Json::array_t& elements = next.get_ref<const Json::array_t&>();
        const Json::array_t* old_elements = previous.is_array() ? &previous.get_ref<const Json::array_t&>() : nullptr;
        std::optional<OldElementsById> by_id;
        constexpr std::size_t kAloneShare = 8;
        std::size_t needed_old = 0;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const Json& element = elements[i];
            if (!element.is_structured()) continue;
            prefetch_members_ahead(elements, i);
            const Json* old = &null_value();
            if (old_elements != nullptr) {
                // Against no old value everything the element uses counts as
                // new, so an element that passes alone passes against any
                // and needs no match in the old array. One that does not
                // costs an error and a second scan, so elements are tried
                // alone only while at most one in kAloneShare of those before
                // needed its old value.
                if (needed_old * kAloneShare <= i) {
                    if (scan(null_value(), element, depth + 1)) continue;
                    ++needed_old;
                }
                if (const auto id = element_id(element)) {
                    if (!by_id) by_id.emplace(*old_elements);
                    if (const Json* found = by_id->find(*id)) old = found;
                } else if (i < old_elements->size()) {
                    old = &(*old_elements)[i];
                }
            }
            if (auto result = scan(*old, element, depth + 1); !result) return result;
        }
        return {};
    }

    std::expected<void, DomainError> check_new_strings(const Json& next, const Json& previous) const {
        std::unordered_set<std::string_view> old_strings;
        if (previous.is_array())
            for (const Json& element : previous)
                if (element.is_string()) old_strings.insert(element.get_ref<const std::string&>());
        for (const Json& element : next) {
            if (!element.is_string()) continue;
            const auto& id = element.get_ref<const std::string&>();
            if (old_strings.contains(id)) continue;
            if (auto result = check(id); !result) return result;
        }
        return {};
    }

    std::expected<void, DomainError> scan_object(const Json& previous, const Json& next, std::size_t depth) const {
        const Json::object_t& members = next.get_ref<const Json::object_t&>();
        // One walk over the members finds those the kind checks read and
        // those worth scanning, so the tree is walked once: an object has
        // few members, and they are kept beside the walk.
        const Json* parameters = nullptr;
        const Json* environment = nullptr;
        const Json* type = nullptr;
        struct Wanted {
            const std::string* key;
            const Json* value;
            KeyRole role;
        };
        constexpr std::size_t kKept = 16;
        std::array<Wanted, kKept> wanted;
        std::size_t wanted_count = 0;
        bool all_kept = true;
        for (const auto& [key, value] : members) {
            if (same_text(key, "parameters")) parameters = &value;
            else if (same_text(key, "environment")) environment = &value;
            else if (same_text(key, "type")) type = &value;
            const KeyRole role = key_role(key);
            if (!member_needs_scan(role, value)) continue;
            if (wanted_count == kKept) {
                all_kept = false;
                continue;
            }
            wanted[wanted_count++] = Wanted{&key, &value, role};
        }
        if (parameters != nullptr)
            if (const auto refusal = check_material_textures(next, &sources_)) return std::unexpected(invalid_asset_kind(*refusal));
        if (environment != nullptr) {
            const auto panorama = check_panorama_background_with_sources(*environment, &sources_);
            if (!panorama) return std::unexpected(invalid_asset_kind(panorama.error()));
        }
        if (type != nullptr && as_text(*type) == "effect.play") {
            if (const auto asset = as_text(member_or_null(next, "asset_id"))) {
                const Json* entry = find_member(sources_, *asset);
                if (entry != nullptr && entry->is_object())
                    if (auto result = check_effect_asset_kind(*entry); !result) return result;
            }
        }
        KnownReferences known(previous);
        // Both objects list their members in ascending key order: the old
        // value of each key is found by walking the old object alongside.
        // Old members are read only where the new value needs them, and the
        // walk alongside passes the others unread.
        static const Json::object_t kNoMembers;
        const Json::object_t& old_members = previous.is_object() ? previous.get_ref<const Json::object_t&>() : kNoMembers;
        auto old_it = old_members.begin();
        // A matched old member is passed only when a later key is looked
        // for, so the node after the last one needed is never read.
        bool matched = false;
        const auto scan_with_old = [&](const std::string& key, const Json& value, KeyRole role) {
            const Json* old = &null_value();
            if (matched) {
                ++old_it;
                matched = false;
            }
            for (; old_it != old_members.end(); ++old_it) {
                const std::string& old_key = old_it->first;
                if (same_text(old_key, key)) {
                    old = &old_it->second;
                    matched = true;
                    break;
                }
                if (old_key.compare(key) > 0) break;
            }
            return scan_member(role, value, *old, known, depth);
        };
        if (all_kept) {
            for (std::size_t i = 0; i < wanted_count; ++i)
                if (auto result = scan_with_old(*wanted[i].key, *wanted[i].value, wanted[i].role); !result) return result;
            return {};
        }
        for (const auto& [key, value] : members) {
            const KeyRole role = key_role(key);
            if (!member_needs_scan(role, value)) continue;
            if (auto result = scan_with_old(key, value, role); !result) return result;
        }
        return {};
    }

    std::expected<void, DomainError> scan_member(KeyRole role, const Json& value, const Json& old,
                                                 KnownReferences& known, std::size_t depth) const {
        if (role == KeyRole::Reference) {
            if (value.is_string() && !json_equal(value, old)) return check(value.get_ref<const std::string&>());
            return {};
        }
        if (role == KeyRole::Body) {
            if (!value.is_string()) return {};
            for (const std::string& id : validation::collect_markdown_image_urls(value.get_ref<const std::string&>())) {
                if (known.contains(id)) continue;
                if (auto result = check(id); !result) return result;
            }
            return {};
        }
        if (role == KeyRole::AssetIds) {
            if (!value.is_array()) return {};
            for (const Json& element : value) {
                if (!element.is_string() || known.contains(element.get_ref<const std::string&>())) continue;
                if (auto result = check(element.get_ref<const std::string&>()); !result) return result;
            }
            return {};
        }
        if (role == KeyRole::NewStrings) {
            if (!value.is_array()) return {};
            return check_new_strings(value, old);
        }
        if (role == KeyRole::AssetRefs) {
            if (!value.is_object()) return {};
            for (const auto& [id, ignored] : value.items()) {
                if (find_member(old, id) != nullptr) continue;
                if (auto result = check(id); !result) return result;
            }
            return {};
        }
        if (role == KeyRole::ModelLodSets) {
            if (!value.is_object()) return {};
            for (const auto& [id, ignored] : value.items()) {
                if (find_member(old, id) != nullptr) continue;
                if (auto result = check(id); !result) return result;
            }
            for (const auto& [id, levels] : value.items())
                if (auto result = scan(member_or_null(old, id), levels, depth + 1); !result) return result;
            return {};
        }
        if (role == KeyRole::Skipped || !value.is_structured()) return {};
        return scan(old, value, depth + 1);
    }

    const Json& state_;
    const Json& sources_;
    std::string_view identity_id_;
    mutable std::string last_passed_;
};

// The document collection an upsert of this type writes into.
std::string_view upsert_collection(std::string_view type) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCollections = {{
        {"scene.upsert", "scene_presets"},
        {"cutin.upsert", "cutins"},
        {"handout.upsert", "handouts"},
        {"automation.upsert", "automations"},
        {"lua_script.upsert", "lua_scripts"},
        {"character_template.upsert", "character_templates"},
    }};
    for (const auto& [upsert, collection] : kCollections)
        if (upsert == type) return collection;
    return {};
}

// Every object of the subtree under the target is new: duplicates use all
// their assets afresh. Children are indexed by parent once per batch.
class DuplicateSubtrees {
public:
    explicit DuplicateSubtrees(const Json& objects) : objects_(objects) {}

    std::expected<void, DomainError> scan(const NewUseScan& scan, std::string_view target) {
        if (!indexed_) index();
        std::set<std::string_view> pending{target};
        std::unordered_set<std::string_view> visited;
        while (!pending.empty()) {
            const std::string_view id = *pending.begin();
            pending.erase(pending.begin());
            if (!visited.insert(id).second) continue;
            if (auto result = scan.scan(Json(), member_or_null(objects_, id)); !result) return result;
            const auto children = children_.find(id);
            if (children == children_.end()) continue;
            for (std::string_view child : children->second)
                if (!visited.contains(child)) pending.insert(child);
        }
        return {};
    }

private:
    void index() {
        indexed_ = true;
        if (!objects_.is_object()) return;
        for (const auto& [id, object] : objects_.items())
            if (const auto parent = as_text(member_or_null(object, "parent_id"))) children_[*parent].push_back(id);
    }

    const Json& objects_;
    bool indexed_ = false;
    std::unordered_map<std::string_view, std::vector<std::string_view>> children_;
};

std::expected<void, DomainError> check_edit_operation(const NewUseScan& scan, const Json& document,
                                                      DuplicateSubtrees& duplicates, const Json& operation) {
    const std::string_view type = text_or_empty(member_or_null(operation, "type"));
    const Json& objects = member_or_null(document, "objects");
    const std::string_view target = text_or_empty(member_or_null(operation, "target_object_id"));
    if (type == "object.duplicate") return duplicates.scan(scan, target);
    if (type == "object.set_component") {
        const Json& components = member_or_null(member_or_null(objects, target), "components");
        return scan.scan(member_or_null(components, text_or_empty(member_or_null(operation, "component"))),
                         member_or_null(operation, "value"));
    }
    if (type == "collection.upsert") {
        const Json& entity = member_or_null(operation, "entity");
        const Json& collection = member_or_null(document, text_or_empty(member_or_null(operation, "collection")));
        return scan.scan(member_or_null(collection, text_or_empty(member_or_null(entity, "id"))), entity);
    }
    if (type == "document.set_model_lod") {
        const auto base = required_string_field(operation, "base_asset_id");
        if (!base) return std::unexpected(base.error());
        const Json& lod_sets = member_or_null(document, "model_lod_sets");
        const Json& levels = member_or_null(operation, "levels");
        if (find_member(lod_sets, *base) == nullptr && levels.is_array() && !levels.empty())
            if (auto result = scan.check(*base); !result) return result;
        return scan.scan(member_or_null(lod_sets, *base), levels);
    }
    if (type.ends_with(".upsert")) {
        const Json& value = member_or_null(operation, "value");
        const std::string_view collection = upsert_collection(type);
        if (collection.empty()) return scan.scan(Json(), value);
        return scan.scan(member_or_null(member_or_null(document, collection), text_or_empty(member_or_null(value, "id"))),
                         value);
    }
    return scan.scan(Json(), operation);
}

std::expected<void, DomainError> check_edit_batch(const NewUseScan& scan, const Json& state, const Json& payload) {
    const Json& operations = member_or_null(payload, "operations");
    if (!operations.is_array()) return {};
    const Json& document = member_or_null(state, "document");
    DuplicateSubtrees duplicates(member_or_null(document, "objects"));
    for (const Json& operation : operations)
        if (auto result = check_edit_operation(scan, document, duplicates, operation); !result) return result;
    return {};
}

std::expected<void, DomainError> check_audio_play(const NewUseScan& scan, const Json& state,
                                                  std::string_view identity_id, const Json& payload) {
    const auto participant = find_participant(state, identity_id);
    if (!participant) return std::unexpected(participant.error());
    const Json& audio = scene_audio_state(state, participant_scene_id(state, **participant));
    const auto channel = as_text(member_or_null(payload, "channel")).value_or("bgm1");
    return scan.scan(member_or_null(audio, channel), payload);
}

}  // namespace

DomainError asset_use_forbidden(AssetUseRefusal refusal) {
    const auto index = static_cast<std::size_t>(refusal);
    const RefusalText& text = index < kRefusals.size() ? kRefusals[index] : kRefusals[1];
    return domain_error(text.code, std::string(text.message));
}

std::expected<void, DomainError> check_asset_use_source(const Json& state, const Json& sources,
                                                        std::string_view identity_id, std::string_view asset_id) {
    if (asset_id.empty()) return {};
    const Json* entry = find_member(sources, asset_id);
    if (entry == nullptr || !entry->is_object()) return std::unexpected(asset_use_forbidden(AssetUseRefusal::Unlisted));
    const bool own = as_text(member_or_null(*entry, "owner_identity_id")) == identity_id;
    if (!own && !is_true(member_or_null(*entry, "builtin")))
        return std::unexpected(asset_use_forbidden(AssetUseRefusal::NotOwn));
    const Json& scope = member_or_null(*entry, "session_scope");
    if (scope.is_null() || json_equal(scope, member_or_null(state, "id"))) return {};
    return std::unexpected(asset_use_forbidden(AssetUseRefusal::NotOwn));
}

std::expected<void, DomainError> check_effect_asset_kind(const Json& entry) {
    if (as_text(member_or_null(entry, "kind")) == "effect") return {};
    return std::unexpected(asset_use_forbidden(AssetUseRefusal::NotEffect));
}

std::expected<void, DomainError> scan_new_asset_uses(const Json& state, const Json& sources,
                                                     std::string_view identity_id, const Json& previous,
                                                     const Json& next) {
    return NewUseScan(state, sources, identity_id).scan(previous, next);
}

std::expected<void, DomainError> newly_used_assets(const Json& state, std::string_view identity_id,
                                                   std::string_view command_type, const Json& payload) {
    const Json& sources = member_or_null(state, "_asset_use_sources");
    if (!sources.is_object()) return {};
    const NewUseScan scan(state, sources, identity_id);
    if (command_type == "motion.play" || command_type == "motion.stop") return {};
    if (command_type == "avatar.set") {
        if (const auto asset = as_text(member_or_null(payload, "asset_id"))) return scan.check(*asset);
        return {};
    }
    if (command_type == "audio.play") return check_audio_play(scan, state, identity_id, payload);
    if (command_type == "edit.batch") return check_edit_batch(scan, state, payload);
    if (command_type == "handout.update")
        return scan.scan(member_or_null(member_or_null(state, "handouts"), text_or_empty(member_or_null(payload, "handout_id"))),
                         member_or_null(payload, "changes"));
    const Json& characters = member_or_null(state, "characters");
    const Json& character = member_or_null(characters, text_or_empty(member_or_null(payload, "character_id")));
    if (command_type == "character.update") return scan.scan(character, member_or_null(payload, "changes"));
    if (command_type == "character.duplicate") return scan.scan(Json(), character);
    return scan.scan(Json(), payload);
}

std::expected<void, DomainError> check_action_asset_use(const Json& state, const Json& asset_id) {
    const Json& sources = member_or_null(state, "_asset_use_sources");
    if (!sources.is_object()) return {};
    if (!asset_id.is_string()) return check_effect_asset_kind(Json());
    return check_effect_asset_kind(member_or_null(sources, asset_id.get_ref<const std::string&>()));
}

std::expected<void, DomainError> check_depth_background_asset(const Json& sources, const Json& material) {
    if (const auto refusal = check_material_textures(material, &sources)) return std::unexpected(invalid_asset_kind(*refusal));
    return {};
}

}  // namespace corvalen::domain
