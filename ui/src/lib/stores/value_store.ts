// A value with subscribers: the framework's own writable store, with a read
// of the current value for the code that is not a component.
import { get, writable } from 'svelte/store';

export type Subscriber<T> = (value: T) => void;

export interface ValueStore<T> {
  get(): T;
  set(value: T): void;
  subscribe(fn: Subscriber<T>): () => void;
}

export function createValueStore<T>(initial: T): ValueStore<T> {
  const store = writable(initial);
  return { get: () => get(store), set: store.set, subscribe: store.subscribe };
}
