// The signed-in user's school context: the active school and the schools the
// user belongs to, as the core answers them.
import { api } from '../api';
import type { TenancyContext } from '../types';
import { createValueStore } from './value_store';

const store = createValueStore<TenancyContext | null>(null);
// Whether the core refused the last load: the signed-in user belongs to no
// school (an account the OneRoster import made, say), as against a context
// not loaded yet. A store of its own, as the context stays null either way.
const refused = createValueStore(false);

export const tenancy = {
  get context(): TenancyContext | null {
    return store.get();
  },
  /** True once the core has refused the signed-in user a school context: the user is in no school. */
  get missing(): boolean {
    return refused.get();
  },
  subscribe: store.subscribe,
  subscribeMissing: refused.subscribe,

  /** Loads the context; a user without any school membership is refused by the core and has none. */
  async init(): Promise<TenancyContext | null> {
    let context: TenancyContext | null;
    try {
      context = await api.getTenancyContext();
      refused.set(false);
    } catch (failure) {
      context = null;
      // A refusal of the core comes as its plain message; anything else failed on the way.
      refused.set(typeof failure === 'string');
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
    refused.set(false);
    store.set(null);
  },
};
