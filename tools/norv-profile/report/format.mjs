// Numbers as people read them: cycles with thousands separators, times in microseconds with as
// many decimals as the view's span needs.

export function cyclesText(cycles) {
  return Math.round(cycles).toLocaleString('en-US');
}

export function microseconds(cycles, clockHz) {
  return (cycles / clockHz) * 1e6;
}

// `cycles` in microseconds, to three significant digits of `span` (between 0 and 6 decimals).
export function usText(cycles, span, clockHz) {
  const digits = Math.max(0, Math.min(6, 2 - Math.floor(Math.log10(microseconds(span, clockHz) || 1))));
  return microseconds(cycles, clockHz).toFixed(digits) + ' µs';
}

// `text` as one word of a POSIX shell: as it is when it holds nothing the shell reads, else
// quoted.
export function shellWord(text) {
  return /^[A-Za-z0-9_/.,:=+@%-]+$/.test(text) ? text : "'" + text.replace(/'/g, "'\\''") + "'";
}
