// The signed-in user's school context: the active school and the schools the
// user belongs to, as the core answers them.
import { api } from '../api';
import type { TenancyContext } from '../types';
import { createValueStore } from './value_store';

const store = createValueStore<TenancyContext | null>(null);

export const tenancy = {
  get context(): TenancyContext | null {
    return store.get();
  },
  subscribe: store.subscribe,

  /** Loads the context; a user without any school membership is refused by the core and has none. */
  async init(): Promise<TenancyContext | null> {
    let context: TenancyContext | null;
    try {
      context = await api.getTenancyContext();
    } catch {
      context = null;
    }
    store.set(context);
    return context;
  },

  /** Switches the active school; a refusal rejects and keeps the old context. */
  async setActiveSchool(schoolId: string): Promise<TenancyContext> {
    const context = await api.setActiveSchool(schoolId);
    store.set(context);
    return context;
  },

  clear(): void {
    store.set(null);
  },
};
