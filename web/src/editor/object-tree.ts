// The object tree's list: one row per object of the scene shown, in tree
// order, indented by depth, the selected one marked. A click selects the
// row's object and dropping a row onto another hangs its object there. The
// rows stand in blocks (row-blocks.ts) and are kept between draws: drawing
// the tree again after an edit makes only the rows the edit added, and
// touches only the rows and blocks whose contents changed, so an edit of a
// large world costs what it changed. A block off screen is not laid out
// at all (`content-visibility`): the 300 rows a copy of a ship adds cost
// the window nothing until the author scrolls to them.

import { el, setText } from "./dom";
import { planBlocks } from "./row-blocks";
import type { TreeRow } from "../scene/hierarchy";

// The height of a row in pixels (the style sheet's `.tree li`): a block off
// screen is not laid out and stands as tall as its rows would.
const ROW_HEIGHT = 23;

export interface TreeHost {
  select(id: string): void;
  reparent(id: string, parentId: string): void;
}

// What a row shows.
export interface RowLook {
  kind: string;
  name: string;
}

interface Row {
  element: HTMLLIElement;
  kind: HTMLElement;
  name: HTMLElement;
  depth: number;
  cyclic: boolean;
}

interface Block {
  element: HTMLUListElement;
  ids: string[];
}

export class ObjectTree {
  readonly element = el("div", { class: "tree", attrs: { id: "tree" } });
  private readonly rows = new Map<string, Row>();
  private blocks: Block[] = [];
  private selected: string | null = null;
  // The row being dragged onto another.
  private dragged: string | null = null;

  constructor(private readonly host: TreeHost) {
    const rowOf = (e: Event): string | null => {
      const li = e.target instanceof Element ? e.target.closest("li[data-id]") : null;
      return li instanceof HTMLElement && this.element.contains(li) ? (li.dataset.id ?? null) : null;
    };
    this.element.addEventListener("click", (e) => {
      const id = rowOf(e);
      if (id !== null) this.host.select(id);
    });
    this.element.addEventListener("dragstart", (e) => {
      this.dragged = rowOf(e);
      if (this.dragged !== null) e.dataTransfer?.setData("text/plain", this.dragged);
    });
    this.element.addEventListener("dragend", () => (this.dragged = null));
    this.element.addEventListener("dragover", (e) => {
      const id = rowOf(e);
      if (id === null || this.dragged === null || this.dragged === id) return;
      e.preventDefault();
      this.rows.get(id)?.element.classList.add("drop-target");
    });
    this.element.addEventListener("dragleave", (e) => {
      const id = rowOf(e);
      if (id !== null) this.rows.get(id)?.element.classList.remove("drop-target");
    });
    this.element.addEventListener("drop", (e) => {
      const id = rowOf(e);
      if (id === null) return;
      e.preventDefault();
      this.rows.get(id)?.element.classList.remove("drop-target");
      const dragged = this.dragged;
      this.dragged = null;
      if (dragged !== null && dragged !== id) this.host.reparent(dragged, id);
    });
  }

  // Lists `rows` with what `look` gives each, `selectedId` marked. Rows
  // kept from the last draw keep their elements; of those, only the ids of
  // `changed` (every row when null) are asked for their look again.
  show(rows: readonly TreeRow[], look: (id: string) => RowLook, selectedId: string | null, changed: ReadonlySet<string> | null = null): void {
    const listed = new Set<string>();
    for (const row of rows) {
      listed.add(row.id);
      const kept = this.rows.get(row.id);
      if (!kept) {
        this.rows.set(row.id, this.made(row, look(row.id)));
        continue;
      }
      if (kept.depth !== row.depth) {
        kept.depth = row.depth;
        kept.element.style.paddingLeft = indent(row.depth);
      }
      if (kept.cyclic !== row.cyclic) {
        kept.cyclic = row.cyclic;
        kept.element.classList.toggle("cyclic", row.cyclic);
      }
      if (changed === null || changed.has(row.id)) {
        const shown = look(row.id);
        setText(kept.kind, shown.kind);
        setText(kept.name, shown.name);
      }
    }
    for (const [id, row] of this.rows) {
      if (listed.has(id)) continue;
      row.element.remove();
      this.rows.delete(id);
    }
    this.place(rows.map((r) => r.id));
    this.mark(selectedId);
  }

  // The blocks as planned for the rows in order, each block's children
  // set only when they differ.
  private place(order: readonly string[]): void {
    const plan = planBlocks(this.blocks.map((b) => b.ids), order);
    const next: Block[] = plan.map((p) => {
      const block = p.from !== null ? this.blocks[p.from] : { element: el("ul", { class: "rows" }), ids: [] };
      if (!sameIds(block.ids, p.ids)) {
        block.element.replaceChildren(...p.ids.map((id) => this.rows.get(id)!.element));
        block.element.style.containIntrinsicSize = `auto ${p.ids.length * ROW_HEIGHT}px`;
        block.ids = p.ids;
      }
      return block;
    });
    const kept = new Set(next.map((b) => b.element));
    for (const block of this.blocks) if (!kept.has(block.element)) block.element.remove();
    // The blocks in order: each after the one before it.
    let before: Element | null = null;
    for (const block of next) {
      const at: ChildNode | null = before === null ? this.element.firstChild : before.nextSibling;
      if (at !== block.element) this.element.insertBefore(block.element, at);
      before = block.element;
    }
    this.blocks = next;
  }

  private made(row: TreeRow, look: RowLook): Row {
    const kind = el("span", { class: "kind", text: look.kind });
    const name = el("span", { class: "name", text: look.name });
    const element = el("li", { attrs: { "data-id": row.id } }, kind, name);
    element.style.paddingLeft = indent(row.depth);
    if (row.cyclic) element.classList.add("cyclic");
    element.draggable = true;
    return { element, kind, name, depth: row.depth, cyclic: row.cyclic };
  }

  // The row of `id`, as last drawn.
  has(id: string): boolean {
    return this.rows.has(id);
  }

  // Sets the name a row shows; false when the tree lists no such row.
  rename(id: string, name: string): boolean {
    const row = this.rows.get(id);
    if (!row) return false;
    setText(row.name, name);
    return true;
  }

  // Marks the row of `id` (none: null) as the selected one; only the two
  // rows whose mark changes are touched.
  mark(id: string | null): void {
    if (this.selected === id && (id === null || this.rows.get(id)?.element.classList.contains("selected"))) return;
    if (this.selected !== null) this.rows.get(this.selected)?.element.classList.remove("selected");
    this.selected = id;
    if (id !== null) this.rows.get(id)?.element.classList.add("selected");
  }

  clear(): void {
    this.rows.clear();
    this.blocks = [];
    this.selected = null;
    this.element.replaceChildren();
  }
}

function indent(depth: number): string {
  return `${0.5 + depth * 1.1}em`;
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
