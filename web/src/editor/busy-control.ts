// The page side of BusyIntents: a control bound to an intent is disabled
// and marked aria-busy (the stylesheet shows it working) while the intent
// runs, and gets back its own disabled state once it is free. Panels draw
// their controls afresh, so a control drawn while its intent runs starts
// out busy, and one the page no longer holds is let go.

import type { BusyIntents } from "./busy-intents";

const bound = new WeakMap<BusyIntents, Map<string, Set<HTMLButtonElement>>>();
// Whether a busy control was disabled for a reason of its own before.
const ownDisabled = new WeakMap<HTMLButtonElement, boolean>();

function showBusy(control: HTMLButtonElement, busy: boolean): void {
  const shown = control.getAttribute("aria-busy") === "true";
  if (busy === shown) return;
  if (busy) {
    ownDisabled.set(control, control.disabled);
    control.disabled = true;
    control.setAttribute("aria-busy", "true");
  } else {
    control.disabled = ownDisabled.get(control) ?? false;
    control.removeAttribute("aria-busy");
  }
}

function controlsOf(intents: BusyIntents): Map<string, Set<HTMLButtonElement>> {
  const known = bound.get(intents);
  if (known) return known;
  const controls = new Map<string, Set<HTMLButtonElement>>();
  intents.listen((intent, busy) => {
    const set = controls.get(intent);
    if (!set) return;
    for (const control of [...set]) {
      if (control.isConnected) showBusy(control, busy);
      else set.delete(control);
    }
  });
  bound.set(intents, controls);
  return controls;
}

// Binds `control` to `intent`; call it once the control's own disabled
// state is set.
export function busyWhile(intents: BusyIntents, intent: string, control: HTMLButtonElement): HTMLButtonElement {
  const byIntent = controlsOf(intents);
  let set = byIntent.get(intent);
  if (!set) byIntent.set(intent, (set = new Set()));
  set.add(control);
  showBusy(control, intents.isBusy(intent));
  return control;
}
