import { vi } from 'vitest';

// Waits for an assertion to hold. The default wait of one second is too
// short when the whole test suite shares a loaded machine; a real fault
// still fails, only later.
export function eventually<T>(check: () => T | Promise<T>, options: { timeout?: number } = {}): Promise<T> {
  return vi.waitFor(check, { interval: 20, timeout: options.timeout ?? 10000 });
}
