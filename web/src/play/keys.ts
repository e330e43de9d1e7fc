// What a key does in the trial play (KeyboardEvent.code, so the layout does
// not matter). A key pressed with Ctrl, Alt or Meta is a shortcut of the
// author's habits (Ctrl+Z, Alt+Tab, Meta+W), never a step or a stance:
// it does nothing here. Shift is the sprint key and counts as none of them.
// Letting go of a key always lets go of what it held.

import { KEY_BINDINGS, type WalkInput } from "./walker";

export interface PlayKey {
  code: string;
  repeat?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

export type PlayKeyAction =
  | { kind: "hold"; input: keyof WalkInput }
  | { kind: "stance"; stance: "crouching" | "prone" }
  | { kind: "fly" }
  | { kind: "chat" };

const TOGGLES: Record<string, PlayKeyAction> = {
  KeyC: { kind: "stance", stance: "crouching" },
  KeyZ: { kind: "stance", stance: "prone" },
  KeyF: { kind: "fly" },
  Enter: { kind: "chat" },
};

export function keyDownAction(key: PlayKey): PlayKeyAction | null {
  if (key.ctrlKey || key.altKey || key.metaKey) return null;
  if (Object.hasOwn(KEY_BINDINGS, key.code)) return { kind: "hold", input: KEY_BINDINGS[key.code] };
  // A toggle acts once per press, not again while the key repeats.
  if (key.repeat || !Object.hasOwn(TOGGLES, key.code)) return null;
  return TOGGLES[key.code];
}

export function keyUpInput(key: PlayKey): keyof WalkInput | null {
  return Object.hasOwn(KEY_BINDINGS, key.code) ? KEY_BINDINGS[key.code] : null;
}

// Whether the action moves the author (a step, a jump, a stance, flight);
// sprint held alone and the chat key do not.
export function movesAuthor(action: PlayKeyAction | null): boolean {
  if (action === null || action.kind === "chat") return false;
  return action.kind !== "hold" || action.input !== "sprint";
}
