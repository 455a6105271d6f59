// How long the page waits, in milliseconds, each read as its wait begins.
//
// The page's tests hold these in their own hands, so that a stalled download
// fails within a moment and a doubled Enter can't race the guard on 다시 시작:
// a script of theirs, run before the page's own, defines self.gugudanTestTimes
// with the ones to shorten (tests/README.md). Nothing the page ships defines it.
const shipped = {
  // A first visit on a network that stops answering: the program's file may
  // never arrive, and the page says so rather than wait for ever. A slow network
  // that still delivers is waited for: the time counts from the last byte that
  // came.
  loadTimeout: 20000,
  // A load that takes longer shows how far it has got.
  progressAfter: 1000,
  // A key press within this time of the program's end moving the focus to
  // 다시 시작 was meant for the field, not the button (restart.js).
  settleTime: 500,
};

export function waitOf(name) {
  const given = self.gugudanTestTimes;
  return given && typeof given[name] === "number" ? given[name] : shipped[name];
}
