// The colour a field takes: a "#" and six hexadecimal digits of either
// case, as the document rules read a colour, stored as typed. The one rule
// and refusal of every colour field (colour-field.ts draws them).

export const COLOUR_TEXT = {
  refused: "色は#と6桁の16進数（例: #87ceeb）で入力してください。",
  swatch: (label: string) => `${label}を選ぶ`,
} as const;

const COLOUR = /^#[0-9a-fA-F]{6}$/;

// The colour a typed text stores (trimmed), or null when it is none.
export function readColour(typed: string): string | null {
  const text = typed.trim();
  return COLOUR.test(text) ? text : null;
}

export function isColour(value: unknown): value is string {
  return typeof value === "string" && COLOUR.test(value);
}

// What the swatch shows for a text: the colour itself, else black (the
// picker knows no other value).
export function swatchValue(text: string): string {
  const colour = readColour(text);
  return colour === null ? "#000000" : colour.toLowerCase();
}
