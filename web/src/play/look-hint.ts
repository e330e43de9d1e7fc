// The hint under the view about the mouse. While the view holds the mouse
// for looking around, no click reaches the side panel, so the hint says how
// to get the pointer back; otherwise it says how to start looking.

import { PLAY_TEXT } from "./texts";

export function lookHintText(captured: boolean): string {
  return captured ? PLAY_TEXT.lookCaptured : PLAY_TEXT.clickToLook;
}
