#pragma once
// The named types of the protocol schemas. Each is a `SchemaType` (identity,
// "$defs" name, body) that a body refers to through
// `SchemaGenerator::reference(schema_type::X)`; its body is entered once per
// document. The published documents built from them are in
// schema_documents.h.

#include <span>
#include <string_view>

#include "corvalen/protocol/schema.h"

namespace corvalen::protocol {

namespace schema_type {

// Command envelopes and shared small records.
extern const SchemaType SessionCommand;
extern const SchemaType DraftCommand;
extern const SchemaType Precondition;
extern const SchemaType Empty;
extern const SchemaType ParticipantRef;
extern const SchemaType Ready;
extern const SchemaType TeleportReady;
extern const SchemaType Block;
extern const SchemaType ParticipantUpdate;
extern const SchemaType SessionSettings;
extern const SchemaType Audience;
extern const SchemaType SceneEnterAction;

// Unit enumerations.
extern const SchemaType LeaseMode;
extern const SchemaType AudioChannel;
extern const SchemaType StatusMode;
extern const SchemaType CharacterPrivateField;
extern const SchemaType StateScope;
extern const SchemaType Collection;
extern const SchemaType ObjectKind;
extern const SchemaType ItemLocation;
extern const SchemaType SessionStatus;
extern const SchemaType Role;
extern const SchemaType Capability;
extern const SchemaType AvatarStance;
extern const SchemaType VoiceMode;

// The world document and what it holds.
extern const SchemaType Transform;
extern const SchemaType WorldDocument;
extern const SchemaType AuthoringResource;
extern const SchemaType ScenePreset;
extern const SchemaType SceneEnvironment;
extern const SchemaType DocumentObject;
extern const SchemaType ModelLodLevel;

// Automation actions and their payload records.
extern const SchemaType Action;
extern const SchemaType ObjectPhysics;
extern const SchemaType ObjectMaterial;
extern const SchemaType ObjectSpawn;
extern const SchemaType ActionTeleport;
extern const SchemaType StateSet;
extern const SchemaType Performance;
extern const SchemaType EventEmit;
extern const SchemaType ObjectTransform;
extern const SchemaType ObjectVisibility;
extern const SchemaType ObjectCollision;
extern const SchemaType ObjectTarget;
extern const SchemaType ObjectParent;
extern const SchemaType AudioPlay;
extern const SchemaType AudioStop;
extern const SchemaType AudioVolume;
extern const SchemaType SceneActivate;
extern const SchemaType IdRef;
extern const SchemaType Presentation;
extern const SchemaType ChatSend;
extern const SchemaType TimelineStart;
extern const SchemaType TimelineStep;
extern const SchemaType AutomationEvent;
extern const SchemaType Scalar;

// Draft editing: edit operations, batches, leases, object and collection edits.
extern const SchemaType EditOperation;
extern const SchemaType EditBatch;
extern const SchemaType LeaseToken;
extern const SchemaType LeaseResource;
extern const SchemaType LeaseAcquire;
extern const SchemaType DocumentInitialScene;
extern const SchemaType DocumentModelLod;
extern const SchemaType ObjectCreate;
extern const SchemaType InputObject;
extern const SchemaType ObjectComponent;
extern const SchemaType ObjectRename;
extern const SchemaType ObjectScene;
extern const SchemaType CollectionDelete;
extern const SchemaType CollectionUpsert;
extern const SchemaType LegacyEdit;

// Payload records of session commands.
extern const SchemaType PreferencesUpdate;
extern const SchemaType MotionPlay;
extern const SchemaType MotionStop;
extern const SchemaType Teleport;
extern const SchemaType TimerStart;
extern const SchemaType TimerRef;
extern const SchemaType CharacterAvatarPlace;
extern const SchemaType CharacterBodyCommand;
extern const SchemaType CharacterRelease;
extern const SchemaType CharacterCreate;
extern const SchemaType CharacterUpdate;
extern const SchemaType CharacterStatus;
extern const SchemaType HandoutInput;
extern const SchemaType HandoutCreate;
extern const SchemaType HandoutUpdate;
extern const SchemaType HandoutPublish;
extern const SchemaType SceneReorder;
extern const SchemaType AudioLoop;
extern const SchemaType ObjectGrabMove;
extern const SchemaType InteractionUse;
extern const SchemaType InteractionPlace;
extern const SchemaType ItemStore;
extern const SchemaType ItemRetrieve;
extern const SchemaType AutomationRun;
extern const SchemaType VoiceGroupCreate;
extern const SchemaType VoiceGroupUpdate;
extern const SchemaType ChannelRef;
extern const SchemaType VoiceMute;
extern const SchemaType ChannelCreate;
extern const SchemaType ChannelUpdate;
extern const SchemaType ChatEdit;
extern const SchemaType MessageRef;
extern const SchemaType ChatReveal;

// Acknowledgements and results.
extern const SchemaType SessionAck;
extern const SchemaType DraftAck;
extern const SchemaType CommandResult;
extern const SchemaType PersonalCommandView;
extern const SchemaType CommandProjectionDelta;
extern const SchemaType ErrorDetail;

// Chat messages and physics reports.
extern const SchemaType ChatMessage;
extern const SchemaType PhysicsReadiness;
extern const SchemaType PhysicsObjectState;
extern const SchemaType PhysicsUpdate;

// Frames.
extern const SchemaType ClientFrame;
extern const SchemaType ServerFrame;
extern const SchemaType ErrorResponse;
extern const SchemaType ProjectionFrame;
extern const SchemaType ProjectionUpdateFrame;
extern const SchemaType ProjectionDeltaFrame;
extern const SchemaType PresencePose;
extern const SchemaType PoseTransform;

// The session projection.
extern const SchemaType SessionProjection;
extern const SchemaType ProjectedParticipant;
extern const SchemaType ProjectedItem;
extern const SchemaType GmItem;
extern const SchemaType SceneSpawnPoint;

// Characters, HUD and projected records.
extern const SchemaType CharacterInput;
extern const SchemaType StatusField;
extern const SchemaType ParameterField;
extern const SchemaType PaletteEntry;
extern const SchemaType Expression;
extern const SchemaType ProjectedCharacter;
extern const SchemaType ProjectedStatusField;
extern const SchemaType CharacterAvatarPlacement;
extern const SchemaType CharacterHudStatus;
extern const SchemaType CharacterHudEntry;
extern const SchemaType CharacterHudValue;
extern const SchemaType HiddenCharacterValue;
extern const SchemaType AvatarMotionPlayback;
extern const SchemaType AvatarMotionRenderRef;
extern const SchemaType ManualControl;
extern const SchemaType AvatarSet;
extern const SchemaType CharacterRef;

}  // namespace schema_type

// Bodies that other bodies use directly rather than by reference.

// The record of one authoring resource; `ScenePreset` flattens it.
Json authoring_resource_schema(SchemaGenerator& generator);
Json scene_preset_schema(SchemaGenerator& generator);
Json scene_environment_schema(SchemaGenerator& generator);
// The example environment of the scene schemas, also embedded in the example
// of a scene-preset upsert.
Json scene_environment_example();
// The 22 character fields that character records flatten into themselves
// (never a "$defs" entry), and their projected variant.
Json character_fields_schema(SchemaGenerator& generator);
Json projected_character_fields_schema(SchemaGenerator& generator);
// The `Command` union, 68 adjacently tagged kinds; only the session command
// envelope uses it, flattened. Its tags, in declaration order:
Json command_schema(SchemaGenerator& generator);
std::span<const std::string_view> command_schema_tags();

}  // namespace corvalen::protocol
