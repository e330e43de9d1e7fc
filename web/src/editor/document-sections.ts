// The sections of the document's scripts, handouts, cut-ins and character
// templates, as one element the page places and renders.

import { el } from "./dom";
import type { PanelHost } from "./panel-host";
import { EntrySection } from "./entry-section";
import { characterTemplateEditor, cutinEditor, handoutEditor, luaScriptEditor } from "./entry-editors";

export class DocumentSections {
  private readonly sections: EntrySection[];
  readonly element: HTMLElement;

  constructor(host: PanelHost) {
    this.sections = [
      new EntrySection(host, { collection: "lua_scripts", elementId: "lua-scripts", heading: "Luaスクリプト", open: luaScriptEditor }),
      new EntrySection(host, { collection: "handouts", elementId: "handouts", heading: "ハンドアウト", open: handoutEditor }),
      new EntrySection(host, { collection: "cutins", elementId: "cutins", heading: "カットイン", open: cutinEditor }),
      new EntrySection(host, {
        collection: "character_templates",
        elementId: "character-templates",
        heading: "キャラクターテンプレート",
        open: characterTemplateEditor,
      }),
    ];
    this.element = el("div", { class: "document-sections" }, ...this.sections.map((s) => s.element));
  }

  // With a collection, only its section (the one an edit settled by its
  // answer changed); with an entry id as well, only what shows that entry.
  render(collection?: string, id?: string): void {
    for (const section of this.sections) {
      if (collection !== undefined && section.collection !== collection) continue;
      if (id === undefined) section.render();
      else section.renderEntry(id);
    }
  }
}
