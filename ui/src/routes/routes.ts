// The route table: each path with the module of its page, loaded on first use
// so that each page's code is its own file.
import type { Component } from 'svelte';
import { routePath } from '../lib/router';

export interface RouteDef {
  path: string;
  load: () => Promise<{ default: Component<any> }>;
  /** Properties the page is given. */
  props?: Record<string, unknown>;
  /** Shown to nobody signed in; every other route sends such a visitor to sign in. */
  public?: boolean;
}

const pending = (labelKey: string): Pick<RouteDef, 'load' | 'props'> => ({
  load: () => import('./PendingPage.svelte'),
  props: { labelKey },
});

export const ROUTES: readonly RouteDef[] = [
  { path: '/', load: () => import('./dashboard/DashboardPage.svelte') },
  { path: '/my-courses', ...pending('myCourses') },
  { path: '/courses', ...pending('courses') },
  { path: '/gradebook', ...pending('gradebook') },
  { path: '/quizzes', ...pending('quizzes') },
  { path: '/submissions', ...pending('submissions') },
  { path: '/schedule', ...pending('schedule') },
  { path: '/announcements', ...pending('announcements') },
  { path: '/groups', ...pending('groups') },
  { path: '/forums', ...pending('forums') },
  { path: '/hub', ...pending('hub') },
  { path: '/sessions', ...pending('sessions') },
  { path: '/certificates', ...pending('certificates') },
  { path: '/parent', ...pending('parent') },
  { path: '/users', ...pending('users') },
  { path: '/fees', ...pending('fees') },
  { path: '/settings', ...pending('settings') },
  { path: '/help', load: () => import('./help/HelpPage.svelte'), public: true },
  { path: '/login', load: () => import('./login/LoginPage.svelte'), public: true },
];

/** The route of a path, with or without one trailing slash; none for an unknown path. */
export function findRoute(path: string): RouteDef | undefined {
  const wanted = routePath(path);
  return ROUTES.find((route) => route.path === wanted);
}
