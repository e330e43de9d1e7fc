// The typing of one text field, step by step, so Ctrl+Z and Ctrl+Y undo
// and redo it there: the web view keeps no such history of its own for the
// page's fields. A history starts from the text the field showed when the
// author came into it and ends when they leave; each change of the text
// is a step.

export class TypingHistory {
  private readonly past: string[] = [];
  private readonly future: string[] = [];

  constructor(private current: string) {}

  // The field now shows `text`, typed (or pasted, or cut) by the author.
  typed(text: string): void {
    if (text === this.current) return;
    this.past.push(this.current);
    this.current = text;
    this.future.length = 0;
  }

  // The text before the last step, or null when nothing is left to undo.
  undo(): string | null {
    const before = this.past.pop();
    if (before === undefined) return null;
    this.future.push(this.current);
    this.current = before;
    return before;
  }

  // The text of the step last undone, or null when none is.
  redo(): string | null {
    const after = this.future.pop();
    if (after === undefined) return null;
    this.past.push(this.current);
    this.current = after;
    return after;
  }
}
