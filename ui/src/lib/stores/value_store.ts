// A value with subscribers, following the store contract of the component
// framework: `subscribe` calls the new subscriber at once and returns the
// function that removes it.

export type Subscriber<T> = (value: T) => void;

export interface ValueStore<T> {
  get(): T;
  set(value: T): void;
  subscribe(fn: Subscriber<T>): () => void;
}

export function createValueStore<T>(initial: T): ValueStore<T> {
  let value = initial;
  // One entry per subscription, so the same function subscribed twice is called twice
  // and removing one subscription leaves the other in place.
  const subscribers = new Set<{ fn: Subscriber<T> }>();
  return {
    get: () => value,
    set(next: T) {
      value = next;
      for (const entry of [...subscribers]) entry.fn(value);
    },
    subscribe(fn: Subscriber<T>) {
      const entry = { fn };
      subscribers.add(entry);
      fn(value);
      return () => {
        subscribers.delete(entry);
      };
    },
  };
}
