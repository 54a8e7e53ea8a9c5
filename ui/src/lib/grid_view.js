// The arithmetic of a grid that draws only what is in view: which rows and
// columns a scrolled view draws, where the keyboard moves from a cell, and
// how far the view scrolls to show it. The desktop's gradebook
// grid and the web portal's share it. The portal page is no part of the
// interface's build, so this stays a plain script: the interface imports it
// as a module, and the portal's build (cmake/portal_pages.cmake) places it
// into the page without its last line.

/**
 * The indexes of the items (each `size` pixels long, `count` of them) that a
 * view of `extent` pixels scrolled to `offset` shows, with `margin` more on
 * each side, in order; `pinned` (the cell holding the keyboard) is drawn
 * wherever it is, so that its field and what is typed into it survive scrolling.
 * @param {number} offset
 * @param {number} extent
 * @param {number} size
 * @param {number} margin
 * @param {number} count
 * @param {number} [pinned]
 * @returns {number[]}
 */
function drawnIndexes(offset, extent, size, margin, count, pinned) {
  const first = Math.max(0, Math.floor(offset / size) - margin);
  const end = Math.min(count, Math.ceil((offset + extent) / size) + margin);
  const indexes = [];
  for (let i = first; i < end; i++) indexes.push(i);
  if (pinned === undefined || pinned < 0 || pinned >= count || (pinned >= first && pinned < end)) return indexes;
  return pinned < first ? [pinned, ...indexes] : [...indexes, pinned];
}

/**
 * The move a key press asks for ("next", "previous", "up", "down", "left",
 * "right"), or null for any other key.
 * @param {{ key: string, shiftKey: boolean, altKey: boolean, ctrlKey: boolean, metaKey: boolean }} event
 * @returns {'next' | 'previous' | 'up' | 'down' | 'left' | 'right' | null}
 */
function moveOfKey(event) {
  if (event.altKey || event.ctrlKey || event.metaKey) return null;
  if (event.key === 'Tab') return event.shiftKey ? 'previous' : 'next';
  if (event.shiftKey) return null;
  /** @type {Record<string, 'up' | 'down' | 'left' | 'right'>} */
  const arrows = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };
  return arrows[event.key] ?? null;
}

/**
 * The cell a move goes to in a grid of `rows` by `columns`. Tab runs along
 * each row and on to the next, and answers null past either end, where the
 * keyboard leaves the grid; an arrow stops at the grid's edge.
 * @param {{ row: number, column: number }} cell
 * @param {'next' | 'previous' | 'up' | 'down' | 'left' | 'right'} move
 * @param {number} rows
 * @param {number} columns
 * @returns {{ row: number, column: number } | null}
 */
function moveFrom(cell, move, rows, columns) {
  const clamp = (value, count) => Math.min(count - 1, Math.max(0, value));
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
  return null;
}

/**
 * The scroll offset that brings an item (at `start`, `size` long) fully into
 * a view of `extent` pixels at `offset`, of which the first `covered` pixels
 * lie under a sticky header: the offset itself when the item already shows.
 * @param {number} offset
 * @param {number} extent
 * @param {number} covered
 * @param {number} start
 * @param {number} size
 * @returns {number}
 */
function revealOffset(offset, extent, covered, start, size) {
  if (start < offset + covered) return Math.max(0, start - covered);
  if (start + size > offset + extent) return start + size - extent;
  return offset;
}

export { drawnIndexes, moveFrom, moveOfKey, revealOffset };
