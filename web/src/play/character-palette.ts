// Characters the author makes in a trial play from the world's character
// templates, and the chat palette of the character spoken as. A template
// is a character's input as the world stores it, so a new character takes
// every member of it (the session's create keeps those it knows) and names
// the template it came from; its id is the session's to choose. A palette
// entry is sent as the chat post it describes: its line, its label (which
// gimmicks listening for a label hear), its kind ("dice" rolls it) and its
// expression; the session expands the sheet's values in it.

import { entriesOf } from "../editor/document-entries";
import { chatCommand } from "./commands";
import { isRecord } from "../scene/document";

export interface TemplateChoice {
  id: string;
  name: string;
}

// The draft's templates in the order the templates section lists them.
export function templateChoices(document: unknown): TemplateChoice[] {
  return entriesOf(document, "character_templates").map(({ id, value }) => {
    const name = typeof value.name === "string" && value.name.trim() !== "" ? value.name : id;
    return { id, name };
  });
}

export function characterFromTemplate(
  templateId: string,
  template: Record<string, unknown>,
): { type: "character.create"; payload: { character: Record<string, unknown> } } {
  const character: Record<string, unknown> = { ...template };
  delete character.id;
  character.source_template_id = templateId;
  return { type: "character.create", payload: { character } };
}

export interface PaletteRow {
  key: string;
  // What the list shows: the entry's label, else what it says.
  title: string;
  // The entry's own members, as the post carries them.
  text: string;
  label: string | null;
  kind: string | null;
  expressionId: string | null;
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

// The palette of a character of the view, entries that say nothing left
// out; none for the author speaking as themself.
export function paletteRows(characters: unknown, characterId: string | null): PaletteRow[] {
  if (characterId === null || !isRecord(characters)) return [];
  const character = characters[characterId];
  const palette = isRecord(character) && Array.isArray(character.palette) ? character.palette : [];
  return palette.flatMap((entry, index) => {
    if (!isRecord(entry) || typeof entry.command !== "string" || entry.command.trim() === "") return [];
    const label = textOrNull(entry.label);
    return [{
      key: textOrNull(entry.id) ?? String(index),
      title: label !== null && label.trim() !== "" ? label : entry.command,
      text: entry.command,
      label,
      kind: textOrNull(entry.kind),
      expressionId: textOrNull(entry.expression_id),
    }];
  });
}

export interface PostPlace {
  channelId: string | null;
  characterId: string | null;
  sealed: boolean;
}

// The post a palette entry makes where the author speaks.
export function paletteCommand(row: PaletteRow, place: PostPlace): { type: "chat.send"; payload: Record<string, unknown> } {
  const { payload } = chatCommand({ ...place, text: row.text, dice: false });
  if (row.label !== null) payload.label = row.label;
  if (row.kind !== null) payload.kind = row.kind;
  if (row.expressionId !== null) payload.expression_id = row.expressionId;
  return { type: "chat.send", payload };
}
