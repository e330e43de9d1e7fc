// The toolbar's "追加" menu: one item per row of the kinds table, each made
// into a new object by the page's one add command. A kind that plays an
// asset (audio, effect) first asks which of the project's assets; without
// one the author is told so. "箱を追加" stays beside it as the quick way to
// a box at the world's origin.

import { button, el, replaceChildren } from "./dom";
import { type NewObject, randomOperationId } from "./edit-commands";
import { type KindAsset, newObjectId, newObjectOfKind, OBJECT_KINDS, type ObjectKindRow, kindRow } from "./object-kinds";
import { textOr, type Vec3 } from "../scene/document";
import { TEXT } from "./texts";

export const ADD_MENU_TEXT = {
  add: "追加",
  chooseAsset: { audio: "鳴らす音声素材を選んでください", effect: "再生するエフェクト素材を選んでください" },
  noAsset: {
    audio: "使える音声素材がありません。先に「素材」から音声ファイルを追加してください。",
    effect: "使えるエフェクト素材がありません。先に「素材」からエフェクトファイルを追加してください。",
  },
  back: "戻る",
} as const;

export interface AddHost {
  document(): unknown;
  sceneId(): string | null;
  assets(): ReadonlyArray<{ id: string; name?: unknown; kind?: unknown; status?: unknown }>;
  // The ground point at the centre of the view.
  groundPoint(): Vec3;
  create(object: NewObject): void;
  fail(text: string): void;
}

// The ready assets of `kind`, by name.
export function assetChoices(assets: ReturnType<AddHost["assets"]>, kind: KindAsset): Array<{ id: string; name: string }> {
  return assets
    .filter((a) => a.kind === kind && a.status === "ready")
    .map((a) => ({ id: a.id, name: textOr(a.name, a.id) }))
    .sort((a, b) => a.name.localeCompare(b.name) || a.id.localeCompare(b.id));
}

export class AddMenu {
  readonly element = el("div", { class: "add-menu" });
  private readonly list = el("div", { class: "menu", attrs: { id: "add-menu", role: "menu" } });

  constructor(private readonly host: AddHost) {
    this.list.hidden = true;
    // A press anywhere else, or Escape, closes the menu unchosen.
    document.addEventListener("pointerdown", (e) => {
      if (!this.list.hidden && !(e.target instanceof Node && this.element.contains(e.target))) this.close();
    });
    document.addEventListener("keydown", (e) => {
      if (!this.list.hidden && e.key === "Escape") this.close();
    });
  }

  // The toolbar's two controls, enabled while a draft is open.
  render(enabled: boolean): void {
    const open = button(ADD_MENU_TEXT.add, () => (this.list.hidden ? this.showKinds() : this.close()), {
      attrs: { id: "add-object", "aria-haspopup": "menu" },
    });
    const box = button(TEXT.addBox, () => this.addBoxAtOrigin(), { attrs: { id: "add-box" } });
    open.disabled = box.disabled = !enabled;
    this.close();
    replaceChildren(this.element, open, this.list, box);
  }

  private close(): void {
    this.list.hidden = true;
    replaceChildren(this.list);
  }

  private showKinds(): void {
    const items = OBJECT_KINDS.map((row) =>
      button(row.label, () => this.choose(row), { class: "menu-item", attrs: { id: `add-kind-${row.kind}`, role: "menuitem", "data-kind": row.kind } }),
    );
    replaceChildren(this.list, ...items);
    this.list.hidden = false;
  }

  private choose(row: ObjectKindRow): void {
    if (!row.asset) {
      this.close();
      return this.add(row, null);
    }
    const choices = assetChoices(this.host.assets(), row.asset);
    if (choices.length === 0) {
      this.close();
      return this.host.fail(ADD_MENU_TEXT.noAsset[row.asset]);
    }
    replaceChildren(
      this.list,
      el("p", { class: "menu-heading", text: ADD_MENU_TEXT.chooseAsset[row.asset] }),
      ...choices.map((c) =>
        button(c.name, () => {
          this.close();
          this.add(row, c.id);
        }, { class: "menu-item add-asset", attrs: { role: "menuitem", "data-id": c.id, title: c.id } }),
      ),
      button(ADD_MENU_TEXT.back, () => this.showKinds(), { class: "menu-item", attrs: { id: "add-menu-back" } }),
    );
  }

  private add(row: ObjectKindRow, assetId: string | null, ground = this.host.groundPoint()): void {
    const id = newObjectId(randomOperationId);
    this.host.create(newObjectOfKind(this.host.document(), this.host.sceneId(), row, id, ground, assetId));
  }

  private addBoxAtOrigin(): void {
    this.close();
    this.add(kindRow("mesh")!, null, [0, 0, 0]);
  }
}
