// Characters the author makes in a trial play from the world's character
// templates, and the chat palette of the character spoken as. A template
// is a character's input as the world stores it, so a new character takes
// every member of it (the session's create keeps those it knows) and names
// the template it came from; its id is the session's to choose.

import { entriesOf } from "../editor/document-entries";
import { isRecord, textOr } from "../scene/document";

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
  label: string;
  // What goes into the chat input.
  text: string;
}

// The palette of a character of the view, entries that say nothing left
// out; none for the author speaking as themself.
export function paletteRows(characters: unknown, characterId: string | null): PaletteRow[] {
  if (characterId === null || !isRecord(characters)) return [];
  const character = characters[characterId];
  const palette = isRecord(character) && Array.isArray(character.palette) ? character.palette : [];
  return palette.flatMap((entry, index) => {
    if (!isRecord(entry) || typeof entry.command !== "string" || entry.command.trim() === "") return [];
    const label = textOr(entry.label, "").trim() !== "" ? (entry.label as string) : entry.command;
    const key = textOr(entry.id, "") !== "" ? (entry.id as string) : String(index);
    return [{ key, label, text: entry.command }];
  });
}
