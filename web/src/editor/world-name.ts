// The rule a new world's name must meet, checked by the page before the
// folder dialog opens: the native command asks for the folder first and
// judges the name only afterwards, so without this an author typing no name
// would pick a folder and only then hear that the name was refused. The
// rule and its text are the project store's: after trimming white space,
// 1 to 120 characters, none of them a control character.

const MAX_WORLD_NAME_CHARACTERS = 120;

export const WORLD_NAME_REFUSAL = `nameは1〜${MAX_WORLD_NAME_CHARACTERS}文字で指定してください。`;

// The white space the store trims.
const SPACE = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]$/u;
const CONTROL = /^[\u0000-\u001f\u007f-\u009f]$/u;

// What is wrong with a name by the store's rule (the world's, a library
// entry's): nothing, none left after trimming, more than `max`
// characters, or a control character.
export type NameFault = "missing" | "long" | "control" | null;

export function nameFault(name: string, max: number): NameFault {
  const characters = [...name];
  let first = 0;
  let last = characters.length;
  while (first < last && SPACE.test(characters[first])) first++;
  while (last > first && SPACE.test(characters[last - 1])) last--;
  const kept = characters.slice(first, last);
  if (kept.length === 0) return "missing";
  if (kept.length > max) return "long";
  return kept.some((c) => CONTROL.test(c)) ? "control" : null;
}

// The store's refusal of `name`, or null when the store accepts it.
export function worldNameRefusal(name: string): string | null {
  return nameFault(name, MAX_WORLD_NAME_CHARACTERS) === null ? null : WORLD_NAME_REFUSAL;
}
