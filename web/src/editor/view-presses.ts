// The presses on the editor's 3D view, and when each has ended. The camera
// controls take the pointer (pointer capture) from a press until its
// pointerup; the web view does not always send one: after a right-button
// drag it may send the press, the context menu and the mouse button's
// release (reported as no button's, with the right button still held), but
// never the pointerup, so the view kept the pointer (every later click went
// to it) and, still pressed, never drew its frame at rest. So every release
// of a mouse button ends the presses still open, whichever button it names
// and whatever it says is held; so does a capture the page lost without a
// pointerup, and a context menu opened during a press of another button
// than the right one (the right button's own menu opens as it is pressed,
// and its drag goes on until the release). No page here: the view feeds in
// what happened and ends the presses it is given.

// MouseEvent.button of the right button.
export const RIGHT_BUTTON = 2;

export type PressSignal =
  | { kind: "down"; pointerId: number; button: number }
  // The press's own end: a pointerup or pointercancel.
  | { kind: "up"; pointerId: number }
  // The view lost the pointer (lostpointercapture).
  | { kind: "lost"; pointerId: number }
  // A mouse button was let go.
  | { kind: "mouseup" }
  | { kind: "contextmenu" };

export class ViewPresses {
  // The open presses and the button each began with.
  private readonly open = new Map<number, number>();

  // Whether a press of the view is open.
  get held(): boolean {
    return this.open.size > 0;
  }

  // Takes one event; answers the presses whose end never came, which the
  // view must end now (release the pointer, tell the controls).
  take(signal: PressSignal): number[] {
    switch (signal.kind) {
      case "down":
        this.open.set(signal.pointerId, signal.button);
        return [];
      case "up":
        this.open.delete(signal.pointerId);
        return [];
      case "lost":
        return this.open.delete(signal.pointerId) ? [signal.pointerId] : [];
      case "mouseup":
        return this.end(() => true);
      case "contextmenu":
        return this.end((button) => button !== RIGHT_BUTTON);
    }
  }

  private end(which: (button: number) => boolean): number[] {
    const ended = [...this.open].filter(([, button]) => which(button)).map(([id]) => id);
    for (const id of ended) this.open.delete(id);
    return ended;
  }
}
