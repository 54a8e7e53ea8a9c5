// What the settings page's cards share: the page's one success line and one
// error line, each shown beside the buttons that set it, and how each card
// (or block of a card) keeps track of its own load, so that a call that
// fails spoils only the card that made it.
import { failureMessage } from '../../lib/api';

interface Line {
  place: LinePlace;
  text: string;
}

/**
 * The page's success line and error line. The page has one of each, as
 * before, but each is drawn at the place whose buttons set it, so that the
 * result of a press shows beside the button pressed, however far down the
 * page it is.
 */
export class PageLines {
  success = $state.raw<Line | null>(null);
  error = $state.raw<Line | null>(null);
  private places = new Map<string, LinePlace>();

  /**
   * The place of one group of buttons, by a name of its own: the same place
   * for the same name, so that a card drawn anew after the data was replaced
   * (a restore, an import, a pull) still shows what its button said.
   */
  place(name: string): LinePlace {
    let place = this.places.get(name);
    if (!place) this.places.set(name, (place = new LinePlace(this)));
    return place;
  }
}

/** Where a group of buttons shows its results, and the one way its buttons run. */
export class LinePlace {
  constructor(private readonly lines: PageLines) {}

  /** The success line, when it was set here. */
  get success(): string {
    return this.lines.success?.place === this ? this.lines.success.text : '';
  }

  /** The error line, when it was set here. */
  get error(): string {
    return this.lines.error?.place === this ? this.lines.error.text : '';
  }

  /** Empties both lines, wherever they stand. */
  clear(): void {
    this.lines.success = null;
    this.lines.error = null;
  }

  /** Empties the error line only: an earlier success stays until replaced. */
  clearError(): void {
    this.lines.error = null;
  }

  ok(text: string): void {
    this.lines.success = { place: this, text };
  }

  /** The fixed text of the failed action, or the message of an error raised on the page's side. */
  fail(reason: unknown, fallback: string): void {
    this.lines.error = { place: this, text: failureMessage(reason, fallback) };
  }

  /**
   * Runs one button's action: both lines emptied first (or only the error
   * line, for a button whose earlier success stays until replaced), and a
   * failure shown here as `fallback` (or the message of an error raised on
   * the page's side).
   */
  async act(action: () => Promise<void>, fallback: string, empties: 'both' | 'error' = 'both'): Promise<void> {
    if (empties === 'both') this.clear();
    else this.clearError();
    try {
      await action();
    } catch (reason) {
      this.fail(reason, fallback);
    }
  }
}

export type LoadState = 'loading' | 'ready' | 'failed';

/**
 * The load of one card. Until it has succeeded the card's saves stay off:
 * its fields would hold defaults, not what is stored, and a save would
 * write them over the stored values.
 */
export class CardLoad {
  state = $state<LoadState>('loading');

  get ready(): boolean {
    return this.state === 'ready';
  }

  get failed(): boolean {
    return this.state === 'failed';
  }

  /** Runs the card's calls; any failure marks the card failed and is not raised further. */
  async run(load: () => Promise<void>): Promise<void> {
    this.state = 'loading';
    try {
      await load();
      this.state = 'ready';
    } catch {
      this.state = 'failed';
    }
  }
}
