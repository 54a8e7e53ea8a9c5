// The arithmetic of the gradebook's grid: which rows and columns a scrolled
// view draws, and where the keyboard moves from a cell.

/** A cell of the grid: a pupil's row and an assignment's column, from 0. */
export interface Cell {
  row: number;
  column: number;
}

/**
 * The indexes of the items (each `size` pixels long, `count` of them) that a
 * view of `extent` pixels scrolled to `offset` shows, with `margin` more on
 * each side, in order; `pinned` (the cell holding the keyboard) is drawn
 * wherever it is, so that its field and what is typed into it survive scrolling.
 */
export function drawnIndexes(offset: number, extent: number, size: number, margin: number, count: number, pinned?: number): number[] {
  const first = Math.max(0, Math.floor(offset / size) - margin);
  const end = Math.min(count, Math.ceil((offset + extent) / size) + margin);
  const indexes: number[] = [];
  for (let i = first; i < end; i++) indexes.push(i);
  if (pinned === undefined || pinned < 0 || pinned >= count || (pinned >= first && pinned < end)) return indexes;
  return pinned < first ? [pinned, ...indexes] : [...indexes, pinned];
}

/** The keys that move between cells. */
export type Move = 'next' | 'previous' | 'up' | 'down' | 'left' | 'right';

/** The move a key press asks for, or null for any other key. */
export function moveOfKey(event: Pick<KeyboardEvent, 'key' | 'shiftKey' | 'altKey' | 'ctrlKey' | 'metaKey'>): Move | null {
  if (event.altKey || event.ctrlKey || event.metaKey) return null;
  if (event.key === 'Tab') return event.shiftKey ? 'previous' : 'next';
  if (event.shiftKey) return null;
  const arrows: Record<string, Move> = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };
  return arrows[event.key] ?? null;
}

/**
 * The cell a move goes to in a grid of `rows` by `columns`. Tab runs along
 * each row and on to the next, and answers null past either end, where the
 * keyboard leaves the grid; an arrow stops at the grid's edge.
 */
export function moveFrom(cell: Cell, move: Move, rows: number, columns: number): Cell | null {
  const clamp = (value: number, count: number) => Math.min(count - 1, Math.max(0, value));
  switch (move) {
    case 'next':
    case 'previous': {
      const at = cell.row * columns + cell.column + (move === 'next' ? 1 : -1);
      if (at < 0 || at >= rows * columns) return null;
      return { row: Math.floor(at / columns), column: at % columns };
    }
    case 'up':
    case 'down':
      return { row: clamp(cell.row + (move === 'down' ? 1 : -1), rows), column: cell.column };
    case 'left':
    case 'right':
      return { row: cell.row, column: clamp(cell.column + (move === 'right' ? 1 : -1), columns) };
  }
}

/**
 * The scroll offset that brings an item (at `start`, `size` long) fully into
 * a view of `extent` pixels at `offset`, of which the first `covered` pixels
 * lie under a sticky header: the offset itself when the item already shows.
 */
export function revealOffset(offset: number, extent: number, covered: number, start: number, size: number): number {
  if (start < offset + covered) return Math.max(0, start - covered);
  if (start + size > offset + extent) return start + size - extent;
  return offset;
}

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

/** A score as a field shows it, in the number form of `locale` but without grouping, so that it reads back as typed. */
export function scoreText(points: number | null, locale: string): string {
  if (points === null) return '';
  return new Intl.NumberFormat(locale, { useGrouping: false, maximumFractionDigits: 10 }).format(points);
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
