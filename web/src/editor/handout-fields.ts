// A handout's audience as the section's fields, and the preview tree the
// native side answers for its Markdown body, read into typed nodes (a
// node of an unknown form is dropped, never shown as markup).

import { isRecord } from "../scene/document";

export type AudienceScope = "all" | "gm" | "owner" | "participants" | "everyone_except";

export const AUDIENCE_SCOPES: { scope: AudienceScope; label: string; listed: boolean }[] = [
  { scope: "all", label: "全員", listed: false },
  { scope: "gm", label: "GMのみ", listed: false },
  { scope: "owner", label: "持ち主のみ", listed: false },
  { scope: "participants", label: "選んだ参加者", listed: true },
  { scope: "everyone_except", label: "選んだ参加者以外の全員", listed: true },
];

// A session gives every handout, whatever its stored audience, to the GMs
// alone, and only the GM's publishing in the play shows it to others: the
// field says so, or an author trusts 「全員」 to show it from the start.
export const AUDIENCE_NOTE =
  "プレイでは、どの資料もはじめはGMだけが読めます。ほかの参加者に見せるには、プレイ中にGMが資料を開き、「公開する」で公開先を選びます。" +
  "ここで選ぶ公開範囲は、プレイでの公開先にはなりません。";

export interface AudienceFields {
  scope: AudienceScope;
  participantIds: string[];
  includeGm: boolean | undefined;
}

export function audienceFields(audience: unknown): AudienceFields {
  const scope = isRecord(audience) ? audience.scope : undefined;
  const known = AUDIENCE_SCOPES.find((s) => s.scope === scope);
  const ids = isRecord(audience) && Array.isArray(audience.participant_ids) ? audience.participant_ids : [];
  const includeGm = isRecord(audience) && typeof audience.include_gm === "boolean" ? audience.include_gm : undefined;
  return {
    scope: known ? known.scope : "all",
    participantIds: ids.filter((id): id is string => typeof id === "string"),
    includeGm,
  };
}

// The audience object in its written form: scope, the list for the two
// listed scopes only, the GM flag only when set either way.
export function audienceValue(fields: AudienceFields): Record<string, unknown> {
  const out: Record<string, unknown> = { scope: fields.scope };
  if (AUDIENCE_SCOPES.find((s) => s.scope === fields.scope)?.listed) out.participant_ids = [...fields.participantIds];
  if (fields.includeGm !== undefined) out.include_gm = fields.includeGm;
  return out;
}

// The participants the author can choose for an audience: those of the
// trial play running now (by their names, from its state), then every
// other id the document's audiences already name or the audience lists,
// each once, in byte order. A draft knows no participant of its own: a
// session gives each one its id when it joins.
export function participantChoices(
  document: unknown,
  listed: readonly string[] = [],
  session: ReadonlyArray<{ id: string; label: string }> = [],
): Array<{ id: string; label: string }> {
  const named = new Set(session.map((p) => p.id));
  const others = [...new Set([...knownParticipantIds(document), ...listed])].filter((id) => !named.has(id)).sort();
  return [...session, ...others.map((id) => ({ id, label: id }))];
}

// The participants of a trial play's state (`GET …/preview/state`): each
// by its display name, else its id, in the order of their ids; the ones
// removed or banned left out.
export function sessionParticipants(state: unknown): Array<{ id: string; label: string }> {
  const participants = isRecord(state) && isRecord(state.participants) ? state.participants : {};
  return Object.keys(participants)
    .sort()
    .filter((id) => isRecord(participants[id]) && participants[id].removed !== true && participants[id].banned !== true)
    .map((id) => {
      const name = (participants[id] as Record<string, unknown>).display_name;
      return { id, label: typeof name === "string" && name.trim() !== "" ? `${name}（${id}）` : id };
    });
}

// Participant ids the author can choose: every id the document's audiences
// already name, each once, in byte order.
export function knownParticipantIds(document: unknown): string[] {
  const ids = new Set<string>();
  const visit = (value: unknown, depth: number): void => {
    if (depth > 8) return;
    if (Array.isArray(value)) return value.forEach((v) => visit(v, depth + 1));
    if (!isRecord(value)) return;
    if (isRecord(value.audience) && Array.isArray(value.audience.participant_ids)) {
      for (const id of value.audience.participant_ids) if (typeof id === "string" && id !== "") ids.add(id);
    }
    for (const member of Object.values(value)) visit(member, depth + 1);
  };
  visit(document, 0);
  return [...ids].sort();
}

export type PreviewNode =
  | { kind: "paragraph" | "block_quote" | "item" | "emph" | "strong" | "document"; children: PreviewNode[] }
  | { kind: "heading"; level: number; children: PreviewNode[] }
  | { kind: "list"; ordered: boolean; start: number; children: PreviewNode[] }
  | { kind: "link"; href: string; title: string; children: PreviewNode[] }
  | { kind: "text" | "code" | "code_block" | "html"; text: string }
  | { kind: "image"; assetId: string | null; alt: string; title: string }
  | { kind: "softbreak" | "linebreak" | "thematic_break" };

const CONTAINERS = new Set(["document", "paragraph", "block_quote", "item", "emph", "strong", "heading", "list", "link"]);
const TEXTS = new Set(["text", "code", "code_block", "html"]);
const BREAKS = new Set(["softbreak", "linebreak", "thematic_break"]);
// The reader's own bound, beside the native side's depth limit.
const MAX_DEPTH = 40;

const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function previewNode(value: unknown, depth = 0): PreviewNode | null {
  if (!isRecord(value) || typeof value.kind !== "string" || depth > MAX_DEPTH) return null;
  const kind = value.kind;
  if (CONTAINERS.has(kind)) {
    const children = (Array.isArray(value.children) ? value.children : [])
      .map((c) => previewNode(c, depth + 1))
      .filter((c): c is PreviewNode => c !== null);
    if (kind === "heading") {
      const level = typeof value.level === "number" ? Math.min(6, Math.max(1, Math.trunc(value.level))) : 1;
      return { kind, level, children };
    }
    if (kind === "list") {
      return { kind, ordered: value.ordered === true, start: typeof value.start === "number" ? value.start : 1, children };
    }
    if (kind === "link") return { kind, href: text(value.href), title: text(value.title), children };
    return { kind: kind as "paragraph", children };
  }
  if (TEXTS.has(kind)) return { kind: kind as "text", text: text(value.text) };
  if (BREAKS.has(kind)) return { kind: kind as "softbreak" };
  if (kind === "image") {
    return { kind, assetId: typeof value.asset_id === "string" ? value.asset_id : null, alt: text(value.alt), title: text(value.title) };
  }
  return null;
}

// The element each container kind becomes in the preview.
export const PREVIEW_TAGS = {
  document: "div",
  paragraph: "p",
  block_quote: "blockquote",
  item: "li",
  emph: "em",
  strong: "strong",
  link: "span",
} as const;

// An image of the project as the body's Markdown shows it: the name as its
// description (brackets and backslashes escaped) and its asset URL, the id
// percent-encoded (unreserved bytes kept, every other byte %XX).
export function assetImageMarkdown(name: string, assetId: string): string {
  const description = name.replace(/\\/g, "\\\\").replace(/\[/g, "\\[").replace(/\]/g, "\\]");
  const encoded = Array.from(new TextEncoder().encode(assetId), (byte) => {
    const c = String.fromCharCode(byte);
    return /[A-Za-z0-9\-._~]/.test(c) ? c : "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }).join("");
  return `![${description}](asset://${encoded})`;
}
