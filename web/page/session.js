// One run of the program's input and output: the bytes it writes and reads.
// gugudan.js calls it as its terminal.
import { clearScreen, show } from "./screen.js";

const encoder = new TextEncoder();

export class Session {
  constructor(firstRead) {
    this.decoder = new TextDecoder("utf-8");
    this.unread = new Uint8Array(0);  // entered, not yet read by the program
    this.waiting = null;              // the program's read, while it waits
    this.firstRead = firstRead;       // called when the program first asks for input
  }

  clear() {
    clearScreen();
  }

  // The program's standard output; UTF-8 split between writes stays whole.
  write(bytes) {
    show(this.decoder.decode(bytes, { stream: true }));
  }

  // The program's standard input: resolves with at most `capacity` bytes as
  // soon as there are any.
  read(capacity) {
    return new Promise((resolve) => {
      this.waiting = { resolve, capacity };
      if (this.firstRead) {
        const firstRead = this.firstRead;
        this.firstRead = null;
        firstRead();
      }
      this.deliver();
    });
  }

  enter(line) {
    const bytes = encoder.encode(line + "\n");
    const joined = new Uint8Array(this.unread.length + bytes.length);
    joined.set(this.unread);
    joined.set(bytes, this.unread.length);
    this.unread = joined;
    this.deliver();
  }

  deliver() {
    if (this.waiting === null || this.unread.length === 0) {
      return;
    }
    const { resolve, capacity } = this.waiting;
    const count = Math.min(capacity, this.unread.length);
    this.waiting = null;
    resolve(this.unread.slice(0, count));
    this.unread = this.unread.subarray(count);
  }
}
