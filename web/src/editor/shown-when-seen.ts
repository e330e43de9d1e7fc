// A view that follows the stored value only while it can be seen. Off the
// screen, the newest value waits and goes in as the view comes on screen
// (or when something is about to read it, a save of what it shows): an
// edit elsewhere then does not rewrite and lay out a view nobody sees.

export class ShownWhenSeen<T> {
  private waiting: { value: T } | null = null;
  // Until told otherwise the view counts as seen, so a value goes in at once.
  private seen = true;

  constructor(private readonly show: (value: T) => void) {}

  offer(value: T): void {
    if (this.seen) {
      this.waiting = null;
      this.show(value);
    } else this.waiting = { value };
  }

  seenNow(seen: boolean): void {
    this.seen = seen;
    if (seen) this.flush();
  }

  // The value waiting, if any, goes in now.
  flush(): void {
    const waiting = this.waiting;
    if (!waiting) return;
    this.waiting = null;
    this.show(waiting.value);
  }
}
