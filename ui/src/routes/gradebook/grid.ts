// The arithmetic of the gradebook's grid: which rows and columns a scrolled
// view draws and where the keyboard moves from a cell (shared with the web
// portal's gradebook), how drawn rows are handed on while it scrolls, and
// where a cell's score and message stand.

export { drawnIndexes, moveFrom, moveOfKey, revealOffset, type Cell, type Move } from '../../lib/grid_view.js';

/**
 * Hands the items to draw to a fixed set of slots, one drawn row (or column)
 * each, so that scrolling reuses what is drawn instead of building it anew:
 * an item still drawn keeps its slot, a new one takes a slot that fell free
 * (or a new slot at the end), and a slot left without an item holds -1.
 */
export function assignSlots(previous: readonly number[], wanted: readonly number[]): number[] {
  const keep = new Set(wanted);
  const slots = previous.map((item) => (keep.has(item) ? item : -1));
  const placed = new Set(slots);
  let free = 0;
  for (const item of wanted) {
    if (placed.has(item)) continue;
    while (free < slots.length && slots[free] !== -1) free++;
    if (free < slots.length) slots[free] = item;
    else slots.push(item);
  }
  while (slots.length > 0 && slots[slots.length - 1] === -1) slots.pop();
  return slots;
}

/** A box: its left and top edge, its width and height, in pixels. */
export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * Where a message of `size` about a cell stands in a scrolled view: beside
 * the cell, level with it, on its right or on its left where the view ends
 * first, so that it covers neither the column's heading nor the rows above
 * and below; never past the view's edges. `cell` lies in the view's own
 * coordinates; the first `view.y` and `view.x` pixels of the view are
 * covered by the sticky header and names. Null while the cell is out of view.
 */
export function messageBox(cell: Box, view: Box, size: Pick<Box, 'width' | 'height'>): { x: number; y: number } | null {
  const inView = cell.y + cell.height > view.y && cell.y < view.height && cell.x + cell.width > view.x && cell.x < view.width;
  if (!inView) return null;
  const right = cell.x + cell.width;
  const x = right + size.width <= view.width ? right : Math.max(view.x, cell.x - size.width);
  const y = Math.max(view.y, Math.min(cell.y + (cell.height - size.height) / 2, view.height - size.height));
  return { x, y };
}
