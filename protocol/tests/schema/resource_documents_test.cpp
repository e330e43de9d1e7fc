// The web service's response documents: their top-level shape, the exact set
// of "$defs" entries each reaches, and the member forms that the response
// records fix (open and closed records, flattened summaries, wrappers,
// defaults, untagged unions).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/protocol/json.h"
#include "schema/schema_test_support.h"
#include "corvalen/protocol/schema_catalogue.h"

namespace corvalen::protocol {
namespace {

using testing::keys_of;
using testing::words;

// Fetches response documents by name and compares them with tables of expected keys, definitions,
// required lists and enum values. The tables cover the regular cases, and the single checks after
// them cover the places where a form differs between documents. Each lookup gives the test its own
// Json value, so nothing carries over from one case to the next. Most expectations are compact
// JSON text, which makes array order and the presence of a keyword part of the check.
std::string compact_resource(const Json& value) { return to_compact_json(value); }

// An unknown name records a failure and yields an empty object in place of dereferencing an empty
// optional. The failure does not stop the test, so the checks that follow still run and may fail
// as well.
Json doc(std::string_view name) {
    auto found = protocol_root_schema(name);
    EXPECT_TRUE(found.has_value()) << name;
    return found ? *found : Json::object();
}

// The same entries as the world document reaches, plus the document itself.
const std::string kWorldDocumentDefs =
    "Action ActionTeleport Audience AudioChannel AudioPlay AudioStop AudioVolume AuthoringResource "
    "AutomationEvent CharacterInput CharacterPrivateField ChatSend DocumentObject EventEmit Expression IdRef "
    "ModelLodLevel ObjectCollision ObjectKind ObjectMaterial ObjectParent ObjectPhysics ObjectSpawn ObjectTarget "
    "ObjectTransform ObjectVisibility PaletteEntry ParameterField Performance Presentation Scalar SceneActivate "
    "SceneEnterAction SceneEnvironment ScenePreset StateScope StateSet StatusField TimelineStart TimelineStep "
    "Transform WorldDocument";

// Object keys come out in byte order while the tables group names freely, so the expected list is
// sorted before comparing. In the world names plus " DraftResource", the added name moves from the
// end to just after "DocumentObject". Duplicates are kept, so a name listed twice makes the
// comparison fail.
std::vector<std::string> sorted_words(std::string text) {
    auto list = words(text);
    std::sort(list.begin(), list.end());
    return list;
}

// One row of the shape table. The two lists follow different rules: top_level_keys is compared as
// written and must already be in key order, while defs is sorted first.
struct ResourceCase {
    const char* name;
    const char* top_level_keys;
    std::string defs;  // every "$defs" key, any order
};

TEST(ResourceDocuments, TopLevelShapeAndDefinitions) {
    // The rows store pointers from c_str(), so these strings must outlive the table and stay
    // unchanged. The "plain" form differs from "record" by having no "$defs", as such a document
    // refers to no named type.
    const std::string record = "$defs $schema additionalProperties properties required title type";
    const std::string plain = "$schema additionalProperties properties required title type";
    const std::string list = "$defs $schema items title type";
    // Names appended to kWorldDocumentDefs need the leading space. Without it the last world name
    // and the first added one would join into a single unknown word. An empty third column stands
    // for a document without definitions.
    const ResourceCase cases[] = {
        {"ok-response", plain.c_str(), ""},
        {"auth-config-response", "$schema properties required title type", ""},
        {"identity-resource", plain.c_str(), ""},
        {"entry-requirements", plain.c_str(), ""},
        {"asset-upload-response", plain.c_str(), ""},
        {"auth-response", record.c_str(), "IdentityResource"},
        {"session-summary", record.c_str(), "SessionStatus"},
        {"session-list-response", list.c_str(), "SessionStatus SessionSummary"},
        {"join-response", "$defs $ref $schema title", "ProjectedParticipant AvatarSet Capability CharacterRef Role"},
        {"messages-response", record.c_str(), "ChatMessage"},
        {"draft-resource", record.c_str(), kWorldDocumentDefs},
        {"draft-list-response", list.c_str(), kWorldDocumentDefs + " DraftResource"},
        {"version-resource", record.c_str(), kWorldDocumentDefs},
        {"editor-state-response", record.c_str(), kWorldDocumentDefs + " EditorDocument"},
        {"world-list-response", list.c_str(),
         "WorldAssignableRole WorldGeneralAccess WorldListItem WorldSettings WorldVisibility"},
        {"world-resource", record.c_str(),
         "DraftSummary VersionSummary WorldAssignableRole WorldGeneralAccess WorldMemberResource WorldRole "
         "WorldSettings WorldVisibility"},
        {"world-create-response", record.c_str(),
         kWorldDocumentDefs +
             " DraftResource WorldSummary WorldAssignableRole WorldGeneralAccess WorldSettings WorldVisibility"},
        {"world-sharing-state", record.c_str(),
         "WorldAssignableRole WorldGeneralAccess WorldNotificationStatus WorldPendingInvite WorldRole "
         "WorldSharingMember WorldSharingNotification"},
        {"world-member-resource", record.c_str(), "WorldRole"},
        {"world-access-claim-response", record.c_str(), "WorldAssignableRole"},
        {"asset-resource", record.c_str(), "AssetKind AssetStatus"},
        {"asset-list-response", list.c_str(), "AssetKind AssetResource AssetStatus"},
        {"upload-intent-response", record.c_str(), "AssetStatus"},
        {"prefab-resource", record.c_str(), kWorldDocumentDefs},
        {"prefab-list-response", list.c_str(), kWorldDocumentDefs + " PrefabResource"},
        {"character-template-resource", "$defs $schema properties required title type",
         "CharacterPrivateField Expression PaletteEntry ParameterField StatusField"},
        {"character-list-response", list.c_str(),
         "CharacterPrivateField CharacterTemplateResource Expression PaletteEntry ParameterField StatusField"},
        {"job-resource", record.c_str(),
         kWorldDocumentDefs +
             " JobKind JobStatus ExportFormat ImportResult WorldCreateResponse WorldSummary VersionSummary "
             "CharacterTemplateResource PrefabResource DraftResource WorldAssignableRole WorldGeneralAccess "
             "WorldSettings WorldVisibility"},
    };
    for (const auto& c : cases) {
        // Adds the document name to each failure, since the checks below are the same lines for
        // all rows.
        SCOPED_TRACE(c.name);
        Json d = doc(c.name);
        EXPECT_EQ(keys_of(d), words(c.top_level_keys));
        if (c.defs.empty()) {
            // A document that reaches no named type must lack the key altogether. An empty "$defs"
            // object would fail here.
            EXPECT_FALSE(d.contains("$defs"));
        } else {
            // This is an equality, so a definition the document carries without being listed fails
            // just as a missing one does.
            EXPECT_EQ(keys_of(d["$defs"]), sorted_words(c.defs));
        }
    }
    // The changes page reaches the server frame and everything it reaches.
    Json changes = doc("changes-response");
    Json frames = doc("server-frame");
    // The extra entry is ServerFrame itself. In its own document it is the root and so not listed
    // under "$defs", but the changes page refers to it by name and has to define it.
    EXPECT_EQ(changes["$defs"].size(), frames["$defs"].size() + 1);
    // As a definition the frame keeps just its "oneOf". The title and the dialect belong to a root
    // document and must not be copied into the entry.
    EXPECT_TRUE(json_equal(changes["$defs"]["ServerFrame"], Json::object({{"oneOf", frames["oneOf"]}})));
    EXPECT_EQ(compact_resource(changes["properties"]["frames"]), R"({"items":{"$ref":"#/$defs/ServerFrame"},"type":"array"})");
}

TEST(ResourceDocuments, ExactSmallDocuments) {
    // "additionalProperties":true accepts the same values as leaving the keyword out, yet the text
    // differs. This record writes it, and the auth configuration below does not.
    EXPECT_EQ(compact_resource(doc("ok-response")),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema","additionalProperties":true,)"
              R"("properties":{"ok":{"type":"boolean"}},"required":["ok"],"title":"OkResponse","type":"object"})");
    // Both orders show here: "properties" is sorted, with "role" first, while "required" has
    // "world_id" first.
    EXPECT_EQ(compact_resource(doc("world-access-claim-response")),
              R"({"$defs":{"WorldAssignableRole":{"enum":["viewer","editor"],"type":"string"}},)"
              R"("$schema":"https://json-schema.org/draft/2020-12/schema","additionalProperties":true,)"
              R"("properties":{"role":{"$ref":"#/$defs/WorldAssignableRole"},"world_id":{"type":"string"}},)"
              R"("required":["world_id","role"],"title":"WorldAccessClaimResponse","type":"object"})");
    EXPECT_EQ(compact_resource(doc("auth-config-response")),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema",)"
              R"("properties":{"password_min_length":{"format":"uint","minimum":0,"type":"integer"}},)"
              R"("required":["password_min_length"],"title":"AuthConfigResponse","type":"object"})");
    Json join = doc("join-response");
    // The root holds a reference and a title in place of its own type and properties, so all the
    // constraints on a join response come from the ProjectedParticipant definition.
    EXPECT_EQ(compact_resource(join["$ref"]), R"("#/$defs/ProjectedParticipant")");
    EXPECT_EQ(join["title"], "JoinResponse");
    EXPECT_FALSE(join.contains("type"));
}

TEST(ResourceDocuments, RequiredArraysKeepDeclarationOrder) {
    // One expected "required" array, either at the root of a document or in one of its
    // definitions.
    struct Required {
        const char* document;
        const char* entry;  // "" for the root
        const char* required;
    };
    // Properties missing from a row are optional. The version document, for example, requires two
    // of its ten properties. Its row equals the VersionSummary row, because the members it adds to
    // the flattened summary are all optional.
    const Required cases[] = {
        {"identity-resource", "", R"(["id","display_name","guest"])"},
        {"auth-response", "", R"(["user","csrf_token"])"},
        {"session-summary", "", R"(["id","name","world_id","world_version_id","owner","status"])"},
        {"messages-response", "", R"(["messages"])"},
        {"changes-response", "", R"(["frames"])"},
        {"entry-requirements", "", R"(["required_asset_ids","unavailable_asset_ids"])"},
        {"draft-resource", "", R"(["id","world_id","owner","document","draft_revision"])"},
        {"version-resource", "", R"(["id","world_id"])"},
        {"editor-state-response", "", R"(["document","source_access"])"},
        {"world-resource", "DraftSummary", R"(["id","draft_revision"])"},
        {"world-resource", "VersionSummary", R"(["id","world_id"])"},
        {"world-resource", "",
         R"(["id","name","owner","visibility","can_edit","can_run","can_export","can_publish",)"
         R"("can_manage_sharing","effective_role","drafts","versions"])"},
        {"world-list-response", "WorldListItem", R"(["id","name","owner","visibility","can_edit"])"},
        {"world-create-response", "WorldSummary", R"(["id","name","owner","visibility"])"},
        {"world-create-response", "", R"(["world","draft"])"},
        {"world-resource", "WorldMemberResource", R"(["role"])"},
        {"world-sharing-state", "WorldSharingMember", R"(["id","display_name","role"])"},
        {"world-sharing-state", "WorldPendingInvite", R"(["id","email","role","created_at","expires_at"])"},
        {"world-sharing-state", "WorldSharingNotification", R"(["status"])"},
        {"world-sharing-state", "",
         R"(["owner","members","pending","general_access","general_role","editors_can_share",)"
         R"("sharing_revision","can_manage_sharing","mail_available"])"},
        {"asset-resource", "", R"(["id","owner","name","kind","mime_type","size","status"])"},
        {"upload-intent-response", "", R"(["id","upload_url","status"])"},
        {"asset-upload-response", "", R"(["id","uploaded"])"},
        {"job-resource", "", R"(["id","owner","kind","status"])"},
        {"prefab-resource", "", R"(["id","name","owner"])"},
        {"character-template-resource", "", R"(["id","owner","revision"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.document) + " " + c.entry);
        Json d = doc(c.document);
        // An empty entry string starts with its terminator, so *c.entry is false and the root is
        // used. Both branches refer into d, so d has to stay alive as long as schema does.
        const Json& schema = *c.entry ? d["$defs"][c.entry] : d;
        // Comparing text fixes the order too. Sorting the identity row would give "display_name",
        // "guest", "id" and fail.
        EXPECT_EQ(compact_resource(schema["required"]), c.required);
    }
}

TEST(ResourceDocuments, EnumerationsInDeclarationOrder) {
    struct Enum {
        const char* document;
        const char* entry;
        const char* values;
    };
    // The order in each row is part of the expectation: WorldRole runs "viewer", "editor",
    // "owner", which is not alphabetical. WorldAssignableRole stops before "owner", so a field of
    // that type refuses the owner role.
    const Enum cases[] = {
        {"world-resource", "WorldVisibility", R"(["private","unlisted","public"])"},
        {"world-resource", "WorldRole", R"(["viewer","editor","owner"])"},
        {"world-resource", "WorldAssignableRole", R"(["viewer","editor"])"},
        {"world-resource", "WorldGeneralAccess", R"(["restricted","anyone"])"},
        {"world-sharing-state", "WorldNotificationStatus", R"(["sent","failed","skipped"])"},
        {"asset-resource", "AssetKind",
         R"(["model","avatar_model","avatar_motion","character_image","image","audio","effect","texture","gltf_dependency"])"},
        {"asset-resource", "AssetStatus",
         R"(["uploading","validating","ready","failed","rejected","deleted","unavailable"])"},
        {"job-resource", "JobKind", R"(["import","export"])"},
        {"job-resource", "JobStatus", R"(["queued","running","complete","failed"])"},
        {"job-resource", "ExportFormat", R"(["json","html","zip"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Taken by value, because the document returned by doc() is gone at the end of this
        // statement and a reference into it would dangle.
        const Json entry = doc(c.document)["$defs"][c.entry];
        // An enumeration has these two keys and no others, so adding a description to one would
        // fail here.
        EXPECT_EQ(keys_of(entry), words("enum type"));
        EXPECT_EQ(compact_resource(entry["enum"]), c.values);
        EXPECT_EQ(entry["type"], "string");
    }
}

TEST(ResourceDocuments, FlattenedSummariesWrappersAndUnions) {
    // The version flattens its summary: no reference to it, its members open.
    Json version = doc("version-resource");
    // Flattening copies the summary's members into the version's own properties. Nothing refers to
    // the summary by name any more, and so it drops out of "$defs".
    EXPECT_FALSE(version["$defs"].contains("VersionSummary"));
    EXPECT_EQ(version["additionalProperties"], true);
    EXPECT_EQ(keys_of(version["properties"]),
              words("asset_refs created_at document document_hash id name policy_version source_draft_id "
                    "source_revision world_id"));
    // An optional reference is made nullable with "anyOf" and a null branch, since a "$ref" has no
    // type of its own to extend. Inline types such as "asset_refs" below add "null" to their
    // "type" list instead.
    EXPECT_EQ(compact_resource(version["properties"]["document"]),
              R"({"anyOf":[{"$ref":"#/$defs/WorldDocument"},{"type":"null"}]})");
    EXPECT_EQ(compact_resource(version["properties"]["asset_refs"]), R"({"additionalProperties":true,"type":["object","null"]})");

    Json draft = doc("draft-resource");
    // A draft always has its document, so the reference is bare and the field is required. The
    // same field in a version may be null or absent.
    EXPECT_EQ(compact_resource(draft["properties"]["document"]), R"({"$ref":"#/$defs/WorldDocument"})");
    // A schema under "additionalProperties" describes a map: any key is allowed, and each value
    // must be an integer of 0 or more.
    EXPECT_EQ(compact_resource(draft["properties"]["entity_revisions"]),
              R"({"additionalProperties":{"format":"uint64","minimum":0,"type":"integer"},"type":["object","null"]})");
    EXPECT_EQ(compact_resource(draft["properties"]["editors"]), R"({"items":{"type":"string"},"type":["array","null"]})");

    // Neither branch has a tag, so the content decides which one fits. The second asks for just an
    // "objects" map and accepts other keys beside it. Under "anyOf" a document that fits both
    // branches is still valid.
    EXPECT_EQ(compact_resource(doc("editor-state-response")["$defs"]["EditorDocument"]),
              R"({"anyOf":[{"$ref":"#/$defs/WorldDocument"},{"properties":{"objects":{"additionalProperties":)"
              R"({"$ref":"#/$defs/DocumentObject"},"type":"object"}},"required":["objects"],"type":"object"}]})");

    // World summaries are flattened into the list item and the detail only.
    Json detail = doc("world-resource");
    // The detail takes in the world summary's members the same way, so its property count covers
    // those as well as its own.
    EXPECT_FALSE(detail["$defs"].contains("WorldSummary"));
    EXPECT_EQ(detail["properties"].size(), 25u);
    // Here the members are a map that may be null. In the sharing state below they are a plain
    // array of a different record type.
    EXPECT_EQ(compact_resource(detail["properties"]["members"]),
              R"({"additionalProperties":{"$ref":"#/$defs/WorldMemberResource"},"type":["object","null"]})");
    EXPECT_EQ(compact_resource(detail["properties"]["general_access"]),
              R"({"anyOf":[{"$ref":"#/$defs/WorldGeneralAccess"},{"type":"null"}]})");
    // Settings are a closed record: an object with any key besides "dice_system" is refused.
    EXPECT_EQ(compact_resource(detail["$defs"]["WorldSettings"]),
              R"({"additionalProperties":false,"properties":{"dice_system":{"type":"string"}},)"
              R"("required":["dice_system"],"type":"object"})");
    Json list_item = doc("world-list-response")["$defs"]["WorldListItem"];
    EXPECT_EQ(list_item["properties"].size(), 17u);
    EXPECT_EQ(list_item["additionalProperties"], true);
    Json sharing = doc("world-sharing-state");
    // The sharing state requires this field and refers to it directly, while the world detail
    // above allows null for it.
    EXPECT_EQ(compact_resource(sharing["properties"]["general_access"]), R"({"$ref":"#/$defs/WorldGeneralAccess"})");
    EXPECT_EQ(compact_resource(sharing["properties"]["members"]),
              R"({"items":{"$ref":"#/$defs/WorldSharingMember"},"type":"array"})");
    // The create response holds the summary as the value of its "world" field and does not flatten
    // it, so the definition is still reached.
    EXPECT_TRUE(doc("world-create-response")["$defs"].contains("WorldSummary"));

    // List wrappers: an array of references, no properties.
    const std::pair<const char*, const char*> lists[] = {
        {"asset-list-response", "AssetResource"},     {"draft-list-response", "DraftResource"},
        {"world-list-response", "WorldListItem"},     {"prefab-list-response", "PrefabResource"},
        {"session-list-response", "SessionSummary"},  {"character-list-response", "CharacterTemplateResource"},
    };
    for (const auto& [name, item] : lists) {
        SCOPED_TRACE(name);
        Json d = doc(name);
        // The body of a list response is the array itself, with no enclosing object around it.
        EXPECT_EQ(d["type"], "array");
        // The std::string at the start is needed, as two character pointers cannot be joined with
        // +. For the first row the result is {"$ref":"#/$defs/AssetResource"}.
        EXPECT_EQ(compact_resource(d["items"]), std::string(R"({"$ref":"#/$defs/)") + item + R"("})");
        EXPECT_FALSE(d.contains("properties"));
    }

    // The character template: a plain defaulted folder, the 22 character
    // fields flattened in, and no "additionalProperties" at all.
    Json character = doc("character-template-resource");
    // A folder that is left out has a default, and null is not accepted, unlike the nullable
    // fields checked below.
    EXPECT_EQ(compact_resource(character["properties"]["folder"]), R"({"default":"","type":"string"})");
    // The 22 flattened character fields leave five that are the template's own.
    EXPECT_EQ(character["properties"].size(), 27u);
    EXPECT_FALSE(character.contains("additionalProperties"));
    EXPECT_EQ(compact_resource(character["properties"]["statuses"]),
              R"({"items":{"$ref":"#/$defs/StatusField"},"type":["array","null"]})");
    // A signed integer gets no "minimum", while the unsigned fields in these documents carry a
    // minimum of 0.
    EXPECT_EQ(compact_resource(character["properties"]["updated_at"]), R"({"format":"int64","type":["integer","null"]})");

    Json job = doc("job-resource");
    // The required keys tell the four branches apart: "world" with "draft", "world" with
    // "version", "character", or "prefab". A result holding just "prefab" fits the last branch
    // alone, because the others all need a key it lacks.
    EXPECT_EQ(compact_resource(job["$defs"]["ImportResult"]),
              R"({"anyOf":[{"$ref":"#/$defs/WorldCreateResponse"},)"
              R"({"properties":{"version":{"$ref":"#/$defs/VersionSummary"},"world":{"$ref":"#/$defs/WorldSummary"}},)"
              R"("required":["world","version"],"type":"object"},)"
              R"({"properties":{"character":{"$ref":"#/$defs/CharacterTemplateResource"}},"required":["character"],"type":"object"},)"
              R"({"properties":{"prefab":{"$ref":"#/$defs/PrefabResource"}},"required":["prefab"],"type":"object"}]})");
    EXPECT_EQ(compact_resource(job["properties"]["result"]), R"({"anyOf":[{"$ref":"#/$defs/ImportResult"},{"type":"null"}]})");
    // A job reaches WorldSummary and VersionSummary through its import result, but nothing in it
    // refers to these two records, which serve the world list and the world detail.
    EXPECT_FALSE(job["$defs"].contains("WorldListItem"));
    EXPECT_FALSE(job["$defs"].contains("DraftSummary"));

    Json asset = doc("asset-resource");
    EXPECT_EQ(asset["properties"].size(), 21u);
    EXPECT_EQ(compact_resource(asset["properties"]["size"]), R"({"format":"uint64","minimum":0,"type":"integer"})");
    // The policy is an open object or null, so the schema says nothing about its members.
    EXPECT_EQ(compact_resource(doc("upload-intent-response")["properties"]["policy"]),
              R"({"additionalProperties":true,"type":["object","null"]})");
    EXPECT_EQ(doc("prefab-resource")["properties"].size(), 21u);
    EXPECT_EQ(doc("session-summary")["properties"].size(), 10u);
    // "minimum" applies to numbers alone, so null passes beside it. The format stays the same as
    // for a field that cannot be null.
    EXPECT_EQ(compact_resource(doc("session-summary")["properties"]["max_participants"]),
              R"({"format":"uint64","minimum":0,"type":["integer","null"]})");
}

}  // namespace
}  // namespace corvalen::protocol
