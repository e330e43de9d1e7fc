// Building page elements. Every text goes in as a text node or an attribute
// value, never as markup, so a name like "<img onerror=…>" shows as typed.

type Child = Node | string | null | undefined | false;

export interface ElementProps {
  class?: string;
  text?: string;
  title?: string;
  attrs?: Record<string, string>;
  on?: Partial<Record<keyof HTMLElementEventMap, (event: Event) => void>>;
}

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: ElementProps = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (props.class) node.className = props.class;
  if (props.text !== undefined) node.textContent = props.text;
  if (props.title !== undefined) node.title = props.title;
  for (const [name, value] of Object.entries(props.attrs ?? {})) node.setAttribute(name, value);
  for (const [name, handler] of Object.entries(props.on ?? {})) if (handler) node.addEventListener(name, handler);
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(typeof child === "string" ? document.createTextNode(child) : child);
  }
  return node;
}

export function button(label: string, action: () => void, props: ElementProps = {}): HTMLButtonElement {
  const b = el("button", { ...props, text: label, attrs: { type: "button", ...(props.attrs ?? {}) } });
  b.addEventListener("click", action);
  return b;
}

export function replaceChildren(parent: Element, ...children: Child[]): void {
  parent.replaceChildren(...children.filter((c): c is Node | string => c !== null && c !== undefined && c !== false));
}

// A text or a field's value, set only when it differs: an unchanged one
// then costs the window no layout.
export function setText(node: Element, text: string): void {
  if (node.textContent !== text) node.textContent = text;
}

export function setValue(field: HTMLInputElement, value: string): void {
  if (field.value !== value) field.value = value;
}

// Whether a key press submits a one-field form: Enter alone, and not the
// Enter that confirms a word being composed by an input method.
export interface KeyPress {
  key: string;
  isComposing?: boolean;
  keyCode?: number;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

// WebKit reports a key that an input method takes as key code 229.
const COMPOSING_KEY_CODE = 229;

export function isSubmitKey(e: KeyPress): boolean {
  if (e.key !== "Enter" || e.isComposing === true || e.keyCode === COMPOSING_KEY_CODE) return false;
  return !(e.shiftKey || e.ctrlKey || e.altKey || e.metaKey);
}

// Enter in the one field of a form presses its button (unless the button
// is disabled, as a click would not go through either).
export function submitOnEnter(input: HTMLInputElement, submit: HTMLButtonElement): HTMLInputElement {
  input.addEventListener("keydown", (e) => {
    if (!isSubmitKey(e)) return;
    e.preventDefault();
    if (!submit.disabled) submit.click();
  });
  return input;
}
