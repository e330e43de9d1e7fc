// What the message bar says after an author's action. Each action says
// what it did, never what an earlier one did; a refusal says why in the
// author's words (the message without its code) and stays until an action
// that goes through replaces it.

import { failureText } from "./api";

export interface BarMessage {
  kind: "info" | "error";
  text: string;
}

export const BAR_TEXT = {
  forgotten: "プロジェクトを一覧から外しました。",
  forgottenAndClosed: "プロジェクトを一覧から外し、閉じました。",
} as const;

export function refusalMessage(failure: unknown): BarMessage {
  return { kind: "error", text: failureText(failure) };
}

// After a folder left the recent list: the project open before is closed
// when it was that folder.
export function forgetMessage(forgotten: string, openBefore: string | null, openAfter: string | null): BarMessage {
  const closed = openBefore === forgotten && openAfter === null;
  return { kind: "info", text: closed ? BAR_TEXT.forgottenAndClosed : BAR_TEXT.forgotten };
}

// The author types into a field again after a refusal: the field shows the
// stored value, so the refusal no longer describes what is on screen (and
// typing that value back sends nothing that could clear it). What an action
// said it did stays.
export function whileTyping(current: BarMessage | null): BarMessage | null {
  return current?.kind === "error" ? null : current;
}
