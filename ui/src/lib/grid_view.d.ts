// The types of grid_view.js, a plain script that the web portal's page carries too.

/** A cell of a grid: a pupil's row and an assignment's column, from 0. */
export interface Cell {
  row: number;
  column: number;
}

/** The keys that move between cells. */
export type Move = 'next' | 'previous' | 'up' | 'down' | 'left' | 'right';

/** The indexes of the items a scrolled view draws, with a margin, and the pinned one wherever it is. */
export function drawnIndexes(offset: number, extent: number, size: number, margin: number, count: number, pinned?: number): number[];

/** The move a key press asks for, or null for any other key. */
export function moveOfKey(event: Pick<KeyboardEvent, 'key' | 'shiftKey' | 'altKey' | 'ctrlKey' | 'metaKey'>): Move | null;

/** The cell a move goes to; null when Tab leaves the grid at either end. */
export function moveFrom(cell: Cell, move: Move, rows: number, columns: number): Cell | null;

/** The scroll offset that brings an item fully into view, clear of a sticky header. */
export function revealOffset(offset: number, extent: number, covered: number, start: number, size: number): number;
