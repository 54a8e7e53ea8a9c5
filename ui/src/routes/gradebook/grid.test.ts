import { describe, expect, it } from 'vitest';
import { assignSlots, drawnIndexes, messageBox, moveFrom, moveOfKey, revealOffset, type Cell, type Move } from './grid';

describe('gradebook grid arithmetic', () => {
  it('draws the items in view with a margin, and the pinned one wherever it is', () => {
    const cases: Array<{ why: string; args: Parameters<typeof drawnIndexes>; drawn: number[] }> = [
      { why: 'top of a long list', args: [0, 100, 40, 1, 50], drawn: [0, 1, 2, 3] },
      { why: 'scrolled into the middle', args: [400, 100, 40, 1, 50], drawn: [9, 10, 11, 12, 13] },
      { why: 'end of the list', args: [1900, 100, 40, 2, 50], drawn: [45, 46, 47, 48, 49] },
      { why: 'fewer items than the view holds', args: [0, 1000, 40, 3, 4], drawn: [0, 1, 2, 3] },
      { why: 'pinned above the view', args: [400, 100, 40, 1, 50, 2], drawn: [2, 9, 10, 11, 12, 13] },
      { why: 'pinned below the view', args: [0, 100, 40, 1, 50, 30], drawn: [0, 1, 2, 3, 30] },
      { why: 'pinned inside the view', args: [0, 100, 40, 1, 50, 1], drawn: [0, 1, 2, 3] },
      { why: 'pinned past a list that shrank', args: [0, 100, 40, 1, 3, 7], drawn: [0, 1, 2] },
      { why: 'nothing to draw', args: [0, 100, 40, 1, 0], drawn: [] },
    ];
    for (const c of cases) expect(drawnIndexes(...c.args), c.why).toEqual(c.drawn);
  });

  it('moves with Tab along the rows and out at either end, and with the arrows up to the edges', () => {
    // A grid of 3 rows by 4 columns.
    const cases: Array<{ from: Cell; move: Move; to: Cell | null }> = [
      { from: { row: 0, column: 0 }, move: 'next', to: { row: 0, column: 1 } },
      { from: { row: 0, column: 3 }, move: 'next', to: { row: 1, column: 0 } },
      { from: { row: 2, column: 3 }, move: 'next', to: null },
      { from: { row: 1, column: 0 }, move: 'previous', to: { row: 0, column: 3 } },
      { from: { row: 0, column: 0 }, move: 'previous', to: null },
      { from: { row: 0, column: 2 }, move: 'down', to: { row: 1, column: 2 } },
      { from: { row: 2, column: 2 }, move: 'down', to: { row: 2, column: 2 } },
      { from: { row: 0, column: 2 }, move: 'up', to: { row: 0, column: 2 } },
      { from: { row: 1, column: 3 }, move: 'right', to: { row: 1, column: 3 } },
      { from: { row: 1, column: 1 }, move: 'left', to: { row: 1, column: 0 } },
      { from: { row: 1, column: 0 }, move: 'left', to: { row: 1, column: 0 } },
    ];
    for (const c of cases) expect(moveFrom(c.from, c.move, 3, 4), `${c.move} from ${JSON.stringify(c.from)}`).toEqual(c.to);
  });

  it('reads the moving keys and leaves the others, and modified arrows, to the field', () => {
    const key = (key: string, mods: Partial<KeyboardEvent> = {}) => moveOfKey({ key, shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...mods });
    expect([key('Tab'), key('Tab', { shiftKey: true }), key('ArrowUp'), key('ArrowDown'), key('ArrowLeft'), key('ArrowRight')]).toEqual([
      'next', 'previous', 'up', 'down', 'left', 'right',
    ]);
    expect([key('Enter'), key('5'), key('ArrowLeft', { shiftKey: true }), key('ArrowDown', { altKey: true }), key('Tab', { ctrlKey: true })]).toEqual([
      null, null, null, null, null,
    ]);
  });

  it('scrolls an item out from under the sticky edge, or just far enough to show its end', () => {
    // A view of 300 px whose first 50 px lie under the header; items of 40 px.
    expect(revealOffset(0, 300, 50, 130, 40)).toBe(0);
    expect(revealOffset(200, 300, 50, 210, 40)).toBe(160);
    expect(revealOffset(0, 300, 50, 290, 40)).toBe(30);
    expect(revealOffset(0, 300, 50, 50, 40)).toBe(0);
  });

  it('keeps a drawn item in its slot and gives the freed slots to the new ones', () => {
    const cases: Array<{ why: string; previous: number[]; wanted: number[]; slots: number[] }> = [
      { why: 'first drawing', previous: [], wanted: [0, 1, 2], slots: [0, 1, 2] },
      { why: 'scrolled by one', previous: [0, 1, 2], wanted: [1, 2, 3], slots: [3, 1, 2] },
      { why: 'scrolled by two, back to front', previous: [3, 1, 2], wanted: [3, 4, 5], slots: [3, 4, 5] },
      { why: 'jumped far away', previous: [0, 1, 2], wanted: [40, 41, 42], slots: [40, 41, 42] },
      { why: 'a taller view', previous: [5, 3, 4], wanted: [3, 4, 5, 6, 7], slots: [5, 3, 4, 6, 7] },
      { why: 'a shorter view', previous: [5, 3, 4, 6], wanted: [3, 4], slots: [-1, 3, 4] },
      { why: 'nothing left', previous: [1, 2], wanted: [], slots: [] },
    ];
    for (const c of cases) expect(assignSlots(c.previous, c.wanted), c.why).toEqual(c.slots);
  });

  it('puts a cell\'s message beside it, level with it, on its left at the view\'s right edge, and nowhere while the cell is out of view', () => {
    // A view of 600 by 400 px whose first 100 px across and 60 px down lie
    // under the names and the header; cells of 90 by 40 px, messages of 120 by 24 px.
    const view = { x: 100, y: 60, width: 600, height: 400 };
    const size = { width: 120, height: 24 };
    const cell = (x: number, y: number) => ({ x, y, width: 90, height: 40 });
    const cases: Array<{ why: string; at: ReturnType<typeof cell>; box: { x: number; y: number } | null }> = [
      { why: 'in the middle', at: cell(200, 100), box: { x: 290, y: 108 } },
      // The heading (and its "/100") above the first row stays in sight.
      { why: 'in the first row, under the header', at: cell(200, 60), box: { x: 290, y: 68 } },
      { why: 'in the last row of a short view', at: cell(200, 360), box: { x: 290, y: 368 } },
      { why: 'at the right edge', at: cell(500, 100), box: { x: 380, y: 108 } },
      { why: 'half under the header', at: cell(200, 40), box: { x: 290, y: 60 } },
      { why: 'scrolled up under the header', at: cell(200, 10), box: null },
      { why: 'scrolled left under the names', at: cell(0, 100), box: null },
      { why: 'below the view', at: cell(200, 420), box: null },
      { why: 'right of the view', at: cell(650, 100), box: null },
    ];
    for (const c of cases) expect(messageBox(c.at, view, size), c.why).toEqual(c.box);
  });
});
