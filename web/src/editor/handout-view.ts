// A handout's body as players see it, built from the native side's
// CommonMark tree (handout-fields.ts reads it into typed nodes): plain
// elements with their text set as text, raw HTML as its literal text,
// images by asset id through the asset scheme, links shown and never
// followed. The editor's preview and the trial play's handouts both draw
// with it, so the author sees in the editor what the play shows.

import { el, replaceChildren } from "./dom";
import { desktop, failureText } from "./api";
import { PREVIEW_TAGS, previewNode, type PreviewNode } from "./handout-fields";
import { projectAssetAddress, isValidAssetId } from "../scene/asset-address";

export const HANDOUT_VIEW_TEXT = {
  imageMissing: (alt: string) => `［画像: ${alt}］`,
  failed: "表示を作れませんでした: ",
} as const;

export function handoutElement(node: PreviewNode): Node {
  switch (node.kind) {
    case "text":
    case "html":
      return document.createTextNode(node.text);
    case "code":
      return el("code", { text: node.text });
    case "code_block":
      return el("pre", {}, el("code", { text: node.text }));
    case "softbreak":
      return document.createTextNode(" ");
    case "linebreak":
      return el("br");
    case "thematic_break":
      return el("hr");
    case "image":
      if (node.assetId !== null && isValidAssetId(node.assetId)) {
        return el("img", { title: node.title, attrs: { src: projectAssetAddress(node.assetId), alt: node.alt } });
      }
      return el("span", { class: "missing-image", text: HANDOUT_VIEW_TEXT.imageMissing(node.alt) });
    case "heading":
      return el(`h${node.level}` as "h1", {}, ...node.children.map(handoutElement));
    case "list": {
      const list = node.ordered ? el("ol") : el("ul");
      if (node.ordered && node.start !== 1) list.setAttribute("start", String(node.start));
      list.append(...node.children.map(handoutElement));
      return list;
    }
    case "link":
      // Shown, never followed: the page must not navigate away.
      return el(PREVIEW_TAGS.link, { class: "link", title: node.href }, ...node.children.map(handoutElement));
    default:
      return el(PREVIEW_TAGS[node.kind], {}, ...node.children.map(handoutElement));
  }
}

// Draws the Markdown into the element once the native side has read it,
// or the reason it could not; nothing when `current` says a later body has
// taken its place meanwhile.
export async function showHandoutMarkdown(into: HTMLElement, markdown: string, current: () => boolean = () => true): Promise<void> {
  let shown: Node;
  try {
    const node = previewNode(await desktop.renderHandoutMarkdown(markdown));
    shown = node ? handoutElement(node) : document.createTextNode("");
  } catch (failure) {
    shown = el("p", { class: "error", text: HANDOUT_VIEW_TEXT.failed + failureText(failure) });
  }
  if (current()) replaceChildren(into, shown);
}
