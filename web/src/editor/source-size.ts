// A source's size as the document rules count it: UTF-8 bytes, shown
// against the limit the rules put on it.

const encoder = new TextEncoder();
const grouped = new Intl.NumberFormat("en-US");

export function utf8Bytes(text: string): number {
  return encoder.encode(text).length;
}

export interface SourceSize {
  text: string; // "1,234 / 65,536 バイト", or "1,234 バイト" without a limit
  over: boolean;
}

// The sources the editor counts, and the limit the document rules keep on
// each: a script's source is refused past 64 KiB; a handout's body has no
// limit of its own, so it is counted without promising one.
export const SOURCE_LIMITS = {
  lua_source: 65536,
  handout_body: undefined,
} as const satisfies Record<string, number | undefined>;

export type SourceField = keyof typeof SOURCE_LIMITS;

export function fieldSize(field: SourceField, text: string): SourceSize {
  return sourceSize(text, SOURCE_LIMITS[field]);
}

export function sourceSize(text: string, maxBytes?: number): SourceSize {
  const bytes = utf8Bytes(text);
  if (maxBytes === undefined) return { text: `${grouped.format(bytes)} バイト`, over: false };
  return { text: `${grouped.format(bytes)} / ${grouped.format(maxBytes)} バイト`, over: bytes > maxBytes };
}

// The check's message for each line it names, lines outside the source
// put on its last line (a check may count a final empty line the editor
// does not show).
export function errorsByLine(
  errors: ReadonlyArray<{ line: number; message: string }>,
  lineCount: number,
): Map<number, string[]> {
  const byLine = new Map<number, string[]>();
  for (const { line, message } of errors) {
    const at = Math.min(Math.max(1, Math.trunc(line) || 1), Math.max(1, lineCount));
    byLine.set(at, [...(byLine.get(at) ?? []), message]);
  }
  return byLine;
}
