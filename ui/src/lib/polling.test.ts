// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pollWhileVisible } from './polling';

function setHidden(hidden: boolean) {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('polling while the page is shown', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    setHidden(false);
  });

  it('beats while shown, rests while hidden, catches up when shown again, and ends for good when stopped', () => {
    const tick = vi.fn();
    const stop = pollWhileVisible(tick, 1000);
    vi.advanceTimersByTime(2500);
    expect(tick).toHaveBeenCalledTimes(2);

    setHidden(true);
    vi.advanceTimersByTime(10000);
    expect(tick).toHaveBeenCalledTimes(2);

    setHidden(false);
    expect(tick).toHaveBeenCalledTimes(3);
    vi.advanceTimersByTime(1000);
    expect(tick).toHaveBeenCalledTimes(4);
    // A second "shown" does not start a second beat.
    setHidden(false);
    vi.advanceTimersByTime(1000);
    expect(tick).toHaveBeenCalledTimes(5);

    stop();
    vi.advanceTimersByTime(10000);
    setHidden(true);
    setHidden(false);
    expect(tick).toHaveBeenCalledTimes(5);
  });

  it('starts resting when the page is hidden from the start', () => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    const tick = vi.fn();
    const stop = pollWhileVisible(tick, 1000);
    vi.advanceTimersByTime(5000);
    expect(tick).not.toHaveBeenCalled();
    setHidden(false);
    expect(tick).toHaveBeenCalledTimes(1);
    stop();
  });
});
