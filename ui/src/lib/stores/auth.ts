// The session store: mirrors who is signed in to the core, and loads the
// school context whenever somebody is.
import { api } from '../api';
import type { User } from '../types';
import { tenancy } from './tenancy';
import { createValueStore } from './value_store';

const store = createValueStore<User | null>(null);

export const auth = {
  get user(): User | null {
    return store.get();
  },
  subscribe: store.subscribe,

  /** Asks the core for the session; a failed query rejects and changes nothing. */
  async init(): Promise<User | null> {
    const user = await api.getSession();
    store.set(user);
    if (user) await tenancy.init();
    return user;
  },

  /** Signs in; a refused sign-in rejects before anything changes. */
  async login(email: string, password: string): Promise<User> {
    const user = await api.login({ email, password });
    store.set(user);
    await tenancy.init();
    return user;
  },

  /** Signs out; a failure rejects and leaves the user in place. */
  async logout(): Promise<void> {
    await api.logout();
    store.set(null);
    tenancy.clear();
  },
};
