// The inspector's components as JSON: one edit per component changed when
// the author applies them. Its editor stays while the inspector shows the
// same object (json-view.ts), so drawing the inspector again after an edit
// builds no new one.

import { button, el } from "./dom";
import { changeComponents, randomOperationId } from "./edit-commands";
import type { KindFieldsHost } from "./kind-fields-view";
import { readJson } from "./json-text";
import { JsonView } from "./json-view";
import { TEXT } from "./texts";
import { isRecord } from "../scene/document";

export class ComponentsField {
  private readonly view: JsonView;

  constructor(private readonly host: KindFieldsHost) {
    this.view = new JsonView({ id: "components", onChange: () => host.typing() });
  }

  // The field and its apply button for the object `id` with `components`.
  show(id: string, components: Record<string, unknown>): HTMLElement {
    const apply = () => {
      const typed = this.view.typed();
      if (typed === null) return;
      const read = readJson(typed);
      // A syntax fault is marked at its line; the bar says what is wanted.
      if ("error" in read || !isRecord(read.value)) return this.host.fail(TEXT.badJson);
      const after = read.value;
      this.host.send((d) => changeComponents(d, id, components, after, randomOperationId));
    };
    return el(
      "div",
      { class: "components-field" },
      el("div", { class: "field column" }, el("span", { class: "label", text: TEXT.components }), this.view.show(id, components)),
      button(TEXT.applyComponents, apply, { attrs: { id: "apply-components" } }),
    );
  }

  // The inspector shows no object.
  clear(): void {
    this.view.clear();
  }
}
