import { describe, expect, it } from 'vitest';
import { drawQr } from './qr';

// The dark modules of a drawing, read back from its path.
function darkModules(path: string): Set<string> {
  return new Set([...path.matchAll(/M(\d+) (\d+)h1v1h-1z/g)].map(([, col, row]) => `${row},${col}`));
}

describe('drawQr', () => {
  it('draws a code whose size and finder patterns are those of a QR code', () => {
    const { size, path } = drawQr('http://192.168.1.20:8766/notes/pad?session=3f1c9e2a-8b7d-4c6e-9a1f-2b3c4d5e6f70');
    expect((size - 17) % 4).toBe(0);
    expect(size).toBeGreaterThanOrEqual(21);
    const dark = darkModules(path);
    expect(path).toBe([...path.matchAll(/M\d+ \d+h1v1h-1z/g)].map((m) => m[0]).join(''));
    // Each finder pattern: a dark 7 × 7 ring around a dark 3 × 3 centre.
    for (const [top, left] of [[0, 0], [0, size - 7], [size - 7, 0]]) {
      for (let i = 0; i < 7; i++) {
        for (const [r, c] of [[0, i], [6, i], [i, 0], [i, 6]]) expect(dark.has(`${top + r},${left + c}`)).toBe(true);
      }
      expect(dark.has(`${top + 1},${left + 1}`)).toBe(false);
      expect(dark.has(`${top + 3},${left + 3}`)).toBe(true);
    }
  });

  it('grows with what it must hold and gives one text the same code each time', () => {
    expect(drawQr('x'.repeat(200)).size).toBeGreaterThan(drawQr('x').size);
    expect(drawQr('https://school.example/notes/pad')).toEqual(drawQr('https://school.example/notes/pad'));
  });
});
