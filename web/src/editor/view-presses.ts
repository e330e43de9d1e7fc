// The presses on the editor's 3D view, and when each has ended. The camera
// controls take the pointer (pointer capture) from a press until its
// pointerup; the web view does not always send one: after a right-button
// drag it sends the press, the context menu and the mouse button's release,
// but never the pointerup, so the view kept the pointer (every later click
// went to it) and, still pressed, never drew its frame at rest. Every
// release of the last button held (a mouseup with no button left down) and
// a context menu opened with no button down end the presses still open,
// and so does a capture the page lost without a pointerup. No page here:
// the view feeds in what happened and ends the presses it is given.

export type PressSignal =
  | { kind: "down"; pointerId: number }
  // The press's own end: a pointerup or pointercancel.
  | { kind: "up"; pointerId: number }
  // The view lost the pointer (lostpointercapture).
  | { kind: "lost"; pointerId: number }
  // A mouse button was let go, or a context menu opened; `buttons` are the
  // buttons still held (MouseEvent.buttons).
  | { kind: "mouseup"; buttons: number }
  | { kind: "contextmenu"; buttons: number };

export class ViewPresses {
  private readonly open = new Set<number>();

  // Whether a press of the view is open.
  get held(): boolean {
    return this.open.size > 0;
  }

  // Takes one event; answers the presses whose end never came, which the
  // view must end now (release the pointer, tell the controls).
  take(signal: PressSignal): number[] {
    switch (signal.kind) {
      case "down":
        this.open.add(signal.pointerId);
        return [];
      case "up":
        this.open.delete(signal.pointerId);
        return [];
      case "lost":
        return this.open.delete(signal.pointerId) ? [signal.pointerId] : [];
      case "mouseup":
      case "contextmenu": {
        // A button still held goes on with the press (the context menu of
        // a right-button press opens while it is down); its release ends it.
        if (signal.buttons !== 0) return [];
        const ended = [...this.open];
        this.open.clear();
        return ended;
      }
    }
  }
}
