// Who may read a handout in the trial play, as its row says it, and what
// the game master may publish it to: everyone, chosen participants,
// everyone but the chosen ones, or back to the GMs alone. Publishing is the
// session command "handout.publish"; the host checks the choice and its
// refusal is shown as the host wrote it. Participants are named by their
// display names, never by their ids.

import { isRecord } from "../scene/document";

export type PublishScope = "all" | "gm" | "participants" | "everyone_except";

export const HANDOUT_AUDIENCE_TEXT = {
  audience: "公開先",
  everyone: "全員",
  gmOnly: "GMのみ",
  owner: "持ち主のみ",
  unknown: "不明",
  unnamed: "名前のない参加者",
  publish: "公開する",
  scope: "公開先を選ぶ",
  untitled: "（題のない資料）",
} as const;

// The choices of the publish form, in the order it offers them.
export const PUBLISH_SCOPES: readonly { scope: PublishScope; label: string; listed: boolean }[] = [
  { scope: "all", label: "全員", listed: false },
  { scope: "participants", label: "選んだ参加者", listed: true },
  { scope: "everyone_except", label: "選んだ参加者以外の全員", listed: true },
  { scope: "gm", label: "GMのみ", listed: false },
];

export interface ParticipantChoice {
  id: string;
  label: string;
}

function nameOf(participant: Record<string, unknown>): string | null {
  for (const key of ["display_name", "name"]) {
    const v = participant[key];
    if (typeof v === "string" && v.trim() !== "") return v;
  }
  return null;
}

// The participants a handout can be published to: the session's, less the
// removed and the banned, in the order of their ids, by their names (one
// without a name is "名前のない参加者", numbered when there are several).
export function publishParticipants(view: unknown): ParticipantChoice[] {
  const participants = isRecord(view) && isRecord(view.participants) ? view.participants : {};
  const kept = Object.keys(participants)
    .sort()
    .filter((id) => isRecord(participants[id]) && participants[id].removed !== true && participants[id].banned !== true)
    .map((id) => ({ id, name: nameOf(participants[id] as Record<string, unknown>) }));
  const several = kept.filter((p) => p.name === null).length > 1;
  let n = 0;
  return kept.map(({ id, name }) => ({ id, label: name ?? `${HANDOUT_AUDIENCE_TEXT.unnamed}${several ? ++n : ""}` }));
}

// Whether the viewer of the play is a game master, who alone may publish.
export function viewerIsGm(view: unknown): boolean {
  if (!isRecord(view) || typeof view.participant_id !== "string" || !isRecord(view.participants)) return false;
  const me = view.participants[view.participant_id];
  return isRecord(me) && me.role === "gm";
}

// The handout's audience as its row says it ("公開先: 全員"). A list of
// participants is said by their names; an empty list leaves the handout
// to the GMs.
export function audienceText(audience: unknown, view: unknown): string {
  const scope = isRecord(audience) ? audience.scope : undefined;
  const ids = isRecord(audience) && Array.isArray(audience.participant_ids)
    ? audience.participant_ids.filter((id): id is string => typeof id === "string")
    : [];
  const names = new Map(publishParticipants(view).map((p) => [p.id, p.label]));
  const participants = isRecord(view) && isRecord(view.participants) ? view.participants : {};
  const named = (id: string) => names.get(id) ?? (isRecord(participants[id]) ? nameOf(participants[id] as Record<string, unknown>) : null) ?? HANDOUT_AUDIENCE_TEXT.unnamed;
  let who: string;
  if (scope === undefined || scope === null || scope === "all" || typeof scope !== "string") who = HANDOUT_AUDIENCE_TEXT.everyone;
  else if (scope === "gm") who = HANDOUT_AUDIENCE_TEXT.gmOnly;
  else if (scope === "owner") who = HANDOUT_AUDIENCE_TEXT.owner;
  else if (scope === "participants") who = ids.length === 0 ? HANDOUT_AUDIENCE_TEXT.gmOnly : ids.map(named).join("、");
  else who = HANDOUT_AUDIENCE_TEXT.unknown;
  return `${HANDOUT_AUDIENCE_TEXT.audience}: ${who}`;
}

// The session command that publishes `handoutId` to the chosen audience;
// the chosen participants go only with the two listed scopes.
export function publishCommand(
  handoutId: string,
  scope: PublishScope,
  chosen: readonly string[],
): { type: "handout.publish"; payload: { handout_id: string; audience: Record<string, unknown> } } {
  const listed = PUBLISH_SCOPES.find((s) => s.scope === scope)?.listed ?? false;
  const audience: Record<string, unknown> = { scope };
  if (listed) audience.participant_ids = [...new Set(chosen)];
  return { type: "handout.publish", payload: { handout_id: handoutId, audience } };
}
