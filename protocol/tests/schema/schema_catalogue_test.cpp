// The catalogue of the 39 published documents: names, titles and "$defs"
// counts, the protocol and resource lookups with their exact name matching,
// and the per-process cache (same document, same text, from any thread).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/schema.h"
#include "corvalen/protocol/schema_catalogue.h"

namespace corvalen::protocol {
namespace {

// Checks the catalogue against fixed lists, then checks the lookups against the catalogue. Each
// entry's generate() builds a new document, which serves as the reference for what the copying
// lookups and the cached pointers return. The first three tests cover the order, titles and
// definitions, and the next two cover known and unknown names. The last test starts threads that
// ask for all names together and compares the pointers they receive.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

// Splits on commas and spaces, and a run of separators yields no empty words: in "a, b" the comma
// ends "a" and the space finds nothing to add. The last word has no separator after it, so it is
// added after the loop.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == ',' || c == ' ') {
            if (!current.empty()) {
                out.push_back(current);
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        out.push_back(current);
    }
    return out;
}

// Drops hyphens and raises the letter after each one, as well as the first: "ok-response" gives
// "OkResponse". The arithmetic assumes that such a character is a lowercase ASCII letter, and a
// digit there would turn into some other character.
std::string camel_case(std::string_view kebab) {
    std::string out;
    bool upper = true;
    for (char c : kebab) {
        if (c == '-') {
            upper = true;
        } else {
            out += upper ? static_cast<char>(c - 'a' + 'A') : c;
            upper = false;
        }
    }
    return out;
}

TEST(SchemaCatalogue, ThirtyNineNamesInCatalogueOrder) {
    auto catalogue = schema_catalogue();
    // The size is asserted before the lookup loop, which indexes names and the catalogue together.
    ASSERT_EQ(catalogue.size(), 39u);
    std::vector<std::string> names;
    for (const auto& e : catalogue) {
        names.emplace_back(e.name);
    }
    // The order itself is fixed: the ten protocol documents come first, and from "ok-response" on
    // no name is shorter than the one before it. A new resource name has to go in at its length to
    // keep this pattern.
    EXPECT_EQ(names,
              words("session-command draft-command world-document session-ack draft-ack error-response client-frame "
                    "server-frame rendering-components session-projection ok-response job-resource auth-response "
                    "join-response world-resource draft-resource asset-resource prefab-resource session-summary "
                    "version-resource changes-response identity-resource messages-response entry-requirements "
                    "world-list-response world-sharing-state draft-list-response asset-list-response "
                    "auth-config-response prefab-list-response world-create-response world-member-resource "
                    "asset-upload-response session-list-response editor-state-response upload-intent-response "
                    "character-list-response world-access-claim-response character-template-resource"));
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        // Index 9, "session-projection", is the last protocol entry, and index 10, "ok-response",
        // is the first resource entry.
        EXPECT_EQ(catalogue[i].lookup, i < 10 ? SchemaLookup::Protocol : SchemaLookup::Resource) << names[i];
    }
    std::vector<std::string> mcp;
    for (const auto& e : catalogue) {
        if (e.offered_to_mcp) {
            mcp.emplace_back(e.name);
        }
    }
    // Sorted because this check is about which nine documents are offered and not about their
    // places in the catalogue.
    std::sort(mcp.begin(), mcp.end());
    EXPECT_EQ(mcp, words("asset-resource character-template-resource draft-ack draft-command draft-resource "
                         "prefab-resource rendering-components world-document world-resource"));
}

TEST(SchemaCatalogue, EveryDocumentHasItsTitleDialectAndDefinitionCount) {
    for (const auto& e : schema_catalogue()) {
        SCOPED_TRACE(std::string(e.name));
        Json doc = e.generate();
        EXPECT_EQ(doc["title"], std::string(e.title));
        EXPECT_EQ(doc["$schema"], "https://json-schema.org/draft/2020-12/schema");
        // A count of zero means that the key is absent, not that it holds an empty object.
        if (e.definitions == 0) {
            EXPECT_FALSE(doc.contains("$defs"));
        } else {
            ASSERT_TRUE(doc.contains("$defs"));
            EXPECT_EQ(doc["$defs"].size(), e.definitions);
            // The root type is not repeated among its own definitions, so the expected count
            // leaves it out.
            EXPECT_FALSE(doc["$defs"].contains(std::string(e.title)));
        }
        // Two titles do not follow from the name. "world-resource" would give "WorldResource" but
        // is titled "WorldDetail", and "rendering-components" has a singular title. All other
        // titles must equal the converted name.
        if (e.name == "world-resource") {
            EXPECT_EQ(e.title, "WorldDetail");
        } else if (e.name == "rendering-components") {
            EXPECT_EQ(e.title, "RenderingComponent");
        } else {
            EXPECT_EQ(std::string(e.title), camel_case(e.name));
        }
    }
}

// The 182 names that can stand in a "$defs", each owned by one kind of record.
TEST(SchemaCatalogue, DefinitionsOfAllDocumentsAreExactlyTheNameIndex) {
    // Adjacent literals join into one string, so each line but the last must end in a space.
    // Without it two names would merge and the counts below would be off.
    const std::string index =
        // Account, session, draft, world, asset and library responses.
        "IdentityResource SessionSummary DraftResource DraftSummary EditorDocument VersionSummary "
        "WorldAssignableRole WorldCreateResponse WorldGeneralAccess WorldListItem WorldMemberResource "
        "WorldNotificationStatus WorldPendingInvite WorldRole WorldSettings WorldSharingMember "
        "WorldSharingNotification WorldSummary WorldVisibility AssetKind AssetResource AssetStatus "
        "CharacterTemplateResource ExportFormat ImportResult JobKind JobStatus PrefabResource "
        // Rendering components and scene presets.
        "EffectVolumeDimension HexColor ImageAssetId InteriorLayout InteriorMaterial InteriorParameters "
        "PbrAlphaMode PbrMaterial PbrParameters PbrUvTransform Rain Subsurface SubsurfaceMaterial VolumetricFog "
        "SceneEnvironment ScenePreset "
        // Edit operations and document records.
        "AutomationEvent CollectionDelete CollectionUpsert DocumentInitialScene DocumentModelLod DocumentObject "
        "EditBatch EditOperation IdRef InputObject LeaseAcquire LeaseResource LeaseToken LegacyEdit ModelLodLevel "
        "ObjectCollision ObjectComponent ObjectCreate ObjectParent ObjectRename ObjectScene ObjectTarget "
        "ObjectTransform ObjectVisibility Scalar TimelineStart TimelineStep "
        // Session command payloads.
        "AudioLoop AudioPlay AudioStop AudioVolume AutomationRun AvatarSet ChannelCreate ChannelRef ChannelUpdate "
        "CharacterAvatarPlace CharacterBodyCommand CharacterCreate CharacterRef CharacterRelease CharacterStatus "
        "CharacterUpdate ChatEdit ChatReveal ChatSend HandoutCreate HandoutInput HandoutPublish HandoutUpdate "
        "InteractionPlace InteractionUse ItemRetrieve ItemStore MessageRef MotionPlay MotionStop ObjectGrabMove "
        "PreferencesUpdate Presentation SceneActivate SceneReorder Teleport TimerRef TimerStart VoiceGroupCreate "
        "VoiceGroupUpdate VoiceMute "
        // Characters, HUD and projections.
        "AvatarMotionPlayback AvatarMotionRenderRef AvatarStance CharacterAvatarPlacement CharacterHudEntry "
        "CharacterHudStatus CharacterHudValue CharacterInput Expression HiddenCharacterValue ManualControl "
        "PaletteEntry ParameterField ProjectedCharacter ProjectedStatusField StatusField VoiceMode Transform "
        // Protocol envelopes, frames, acknowledgements and shared records.
        "Action ActionTeleport Audience AudioChannel AuthoringResource Block Capability CharacterPrivateField "
        "ChatMessage Collection CommandProjectionDelta CommandResult Empty ErrorDetail EventEmit GmItem "
        "ItemLocation LeaseMode ObjectKind ObjectMaterial ObjectPhysics ObjectSpawn ParticipantRef "
        "ParticipantUpdate Performance PersonalCommandView PhysicsObjectState PhysicsReadiness PhysicsUpdate "
        "PoseTransform Precondition PresencePose ProjectedItem ProjectedParticipant ProjectionDeltaFrame "
        "ProjectionFrame ProjectionUpdateFrame Ready Role SceneEnterAction SceneSpawnPoint ServerFrame SessionAck "
        "SessionCommand SessionProjection SessionSettings SessionStatus StateScope StateSet StatusMode "
        "TeleportReady WorldDocument";
    auto listed = words(index);
    std::set<std::string> expected(listed.begin(), listed.end());
    // The two sizes together rule out duplicates: a name listed twice would make the set smaller
    // than the list.
    ASSERT_EQ(expected.size(), 182u);
    ASSERT_EQ(listed.size(), 182u);

    // A set, because many documents reach the same definition and it has to count once.
    std::set<std::string> reached;
    for (const auto& e : schema_catalogue()) {
        const Json* doc = published_schema_document(e.name);
        ASSERT_NE(doc, nullptr);
        // The document is const here, so the key has to be known to exist before it is indexed.
        // Documents without definitions are passed over.
        if (doc->contains("$defs")) {
            for (const auto& key : keys_of((*doc)["$defs"])) {
                reached.insert(key);
            }
        }
    }
    // Equality works in both directions: it catches a listed name that no document reaches, and a
    // reached name that is not in the index.
    EXPECT_EQ(reached, expected);
}

TEST(SchemaLookup, EveryNameIsAnsweredWithItsFreshlyGeneratedDocument) {
    for (const auto& e : schema_catalogue()) {
        SCOPED_TRACE(std::string(e.name));
        // This lookup answers all 39 names, including the resource ones. The resource lookup
        // further down answers its own 29 and gives nothing for a name such as "session-ack".
        auto found = protocol_root_schema(e.name);
        ASSERT_TRUE(found.has_value());
        const Json fresh = e.generate();
        EXPECT_TRUE(json_equal(*found, fresh));
        // The text comparison is added to the structural one so that the written form of the
        // document is covered too.
        EXPECT_EQ(to_compact_json(*found), to_compact_json(fresh));
        // The cached file text must be what the formatter produces from a newly built document, so
        // the cache cannot differ from the generator.
        EXPECT_EQ(*published_schema_file_text(e.name), schema_document_file_text(fresh));

        auto resource = resource_root_schema(e.name);
        if (e.lookup == SchemaLookup::Resource) {
            ASSERT_TRUE(resource.has_value());
            EXPECT_EQ(to_compact_json(*resource), to_compact_json(fresh));
        } else {
            EXPECT_FALSE(resource.has_value());
        }
    }
}

TEST(SchemaLookup, NamesMatchWholeAndByteForByte) {
    // The names vary in case, spaces, separators, suffixes and single letters, so a lookup that
    // trims, folds case or matches a prefix would be caught. The last one is a byte longer than
    // the longest catalogue name.
    const char* unknown[] = {
        "",
        "ok",
        "Ok-response",
        "ok-response ",
        " ok-response",
        "Session-ack",
        "session-ack ",
        "SESSION-COMMAND",
        "session_command",
        "world-document.json",
        "rendering-component",
        "rendering-componentsx",
        "session-acl",  // the length of a protocol name, other bytes
        "ok-responsf",  // the length of a resource name, other bytes
        "character-template-resources",
    };
    for (const char* name : unknown) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(protocol_root_schema(name).has_value());
        EXPECT_FALSE(resource_root_schema(name).has_value());
        // The cached lookups and the entry search report an unknown name with a null pointer, and
        // the copying ones with an empty optional.
        EXPECT_EQ(published_schema_document(name), nullptr);
        EXPECT_EQ(published_schema_file_text(name), nullptr);
        EXPECT_EQ(find_schema_catalogue_entry(name), nullptr);
    }
    // A name with an embedded NUL is not the name before it.
    EXPECT_FALSE(protocol_root_schema(std::string_view("ok-response\0", 12)).has_value());

    // Same length, different lookups.
    EXPECT_EQ((*protocol_root_schema("session-ack"))["title"], "SessionAck");
    EXPECT_EQ((*protocol_root_schema("ok-response"))["title"], "OkResponse");
    EXPECT_EQ((*protocol_root_schema("rendering-components"))["title"], "RenderingComponent");
}

TEST(SchemaLookup, DocumentsAreBuiltOnceAndSharedAcrossThreads) {
    const Json* first = published_schema_document("session-command");
    ASSERT_NE(first, nullptr);
    // Compares addresses, not contents: a second call must return the same object, so a caller may
    // keep the pointer and compare by it.
    EXPECT_EQ(published_schema_document("session-command"), first);
    const std::string* text = published_schema_file_text("session-command");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(published_schema_file_text("session-command"), text);
    EXPECT_EQ(text->back(), '\n');

    // Many threads asking for every name at once all see one document per name.
    auto catalogue = schema_catalogue();
    // Eight threads times 39 names gives 312 slots. Thread t writes name k at t * 39 + k, so no
    // two threads touch the same element and no lock is needed. The vectors get their full size up
    // front because growing them during the run would move the elements.
    std::vector<const Json*> seen(catalogue.size() * 8, nullptr);
    std::vector<const std::string*> seen_text(catalogue.size() * 8, nullptr);
    // Holds the threads back until all of them exist, so that their requests overlap instead of
    // running one after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
        // t is captured by value because the loop variable changes and ends while the threads run.
        // The other captured objects outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (std::size_t i = 0; i < catalogue.size(); ++i) {
                // Each thread walks the catalogue from a different place.
                std::size_t k = (i + t * 5) % catalogue.size();
                seen[t * catalogue.size() + k] = published_schema_document(catalogue[k].name);
                seen_text[t * catalogue.size() + k] = published_schema_file_text(catalogue[k].name);
            }
        });
    }
    go = true;
    // Joining makes the slots written by the threads visible here before they are read. It is also
    // required, since destroying a thread that is still joinable ends the program.
    for (auto& th : threads) {
        th.join();
    }
    for (std::size_t k = 0; k < catalogue.size(); ++k) {
        SCOPED_TRACE(std::string(catalogue[k].name));
        ASSERT_NE(seen[k], nullptr);
        // The slots of thread 0 come first, so seen[k] is the reference and the loop starts with
        // thread 1.
        for (std::size_t t = 1; t < 8; ++t) {
            EXPECT_EQ(seen[t * catalogue.size() + k], seen[k]);
            EXPECT_EQ(seen_text[t * catalogue.size() + k], seen_text[k]);
        }
        // The cached text must belong to the cached document, which is checked once per name as
        // all threads hold the same pointers.
        EXPECT_EQ(*seen_text[k], schema_document_file_text(*seen[k]));
    }

    // A copy handed out by the lookup does not reach back into the cache.
    auto copy = protocol_root_schema("ok-response");
    ASSERT_TRUE(copy.has_value());
    (*copy)["title"] = "Changed";
    // Reads the cache again after the copy was changed. If the lookup shared its storage, the
    // title would now be "Changed".
    EXPECT_EQ((*published_schema_document("ok-response"))["title"], "OkResponse");
}

}  // namespace
}  // namespace corvalen::protocol
