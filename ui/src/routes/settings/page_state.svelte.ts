// What the settings page's cards share: the page's one success line and one
// error line, and how each card (or block of a card) keeps track of its own
// load, so that a call that fails spoils only the card that made it.
import { failureMessage } from '../../lib/api';

export class PageLines {
  success = $state('');
  error = $state('');

  clear(): void {
    this.success = '';
    this.error = '';
  }

  ok(text: string): void {
    this.success = text;
  }

  /** The fixed text of the failed action, or the message of an error raised on the page's side. */
  fail(reason: unknown, fallback: string): void {
    this.error = failureMessage(reason, fallback);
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
