// The route table: each path with the module of its page (loaded on first
// use, so that each page's code is its own file), the label of its sidebar
// entry and the roles whose sidebar lists it. Listing is all a role decides;
// any signed-in user may open any route by its path.
import type { Component } from 'svelte';
import { routePath } from '../lib/router';
import type { Role } from '../lib/types';

export interface RouteDef {
  path: string;
  load: () => Promise<{ default: Component<any> }>;
  /** Properties the page is given. */
  props?: Record<string, unknown>;
  /** Shown to nobody signed in; every other route sends such a visitor to sign in. */
  public?: boolean;
  /** The sidebar entry's label (`nav.<labelKey>`); a route without one is not listed. */
  labelKey?: string;
  /** The roles whose sidebar lists the route. */
  roles?: readonly Role[];
}

export interface NavItem {
  href: string;
  labelKey: string;
  roles: readonly Role[];
}

const STAFF: readonly Role[] = ['admin', 'teacher'];
const EVERYONE: readonly Role[] = ['admin', 'teacher', 'student', 'parent'];

export const ROUTES: readonly RouteDef[] = [
  { path: '/', labelKey: 'dashboard', roles: EVERYONE, load: () => import('./dashboard/DashboardPage.svelte') },
  { path: '/my-courses', labelKey: 'myCourses', roles: ['student'], load: () => import('./my-courses/MyCoursesPage.svelte') },
  { path: '/courses', labelKey: 'courses', roles: STAFF, load: () => import('./courses/CoursesPage.svelte') },
  { path: '/gradebook', labelKey: 'gradebook', roles: STAFF, load: () => import('./gradebook/GradebookPage.svelte') },
  { path: '/quizzes', labelKey: 'quizzes', roles: STAFF, load: () => import('./quizzes/QuizzesPage.svelte') },
  { path: '/submissions', labelKey: 'submissions', roles: STAFF, load: () => import('./submissions/SubmissionsPage.svelte') },
  { path: '/schedule', labelKey: 'schedule', roles: STAFF, load: () => import('./schedule/SchedulePage.svelte') },
  { path: '/announcements', labelKey: 'announcements', roles: STAFF, load: () => import('./announcements/AnnouncementsPage.svelte') },
  { path: '/groups', labelKey: 'groups', roles: STAFF, load: () => import('./groups/GroupsPage.svelte') },
  { path: '/forums', labelKey: 'forums', roles: ['admin', 'teacher', 'student'], load: () => import('./forums/ForumsPage.svelte') },
  { path: '/hub', labelKey: 'hub', roles: STAFF, load: () => import('./hub/HubPage.svelte') },
  { path: '/sessions', labelKey: 'sessions', roles: STAFF, load: () => import('./sessions/SessionsPage.svelte') },
  { path: '/certificates', labelKey: 'certificates', roles: STAFF, load: () => import('./certificates/CertificatesPage.svelte') },
  { path: '/parent', labelKey: 'parent', roles: ['admin', 'parent'], load: () => import('./parent/ParentPage.svelte') },
  { path: '/users', labelKey: 'users', roles: ['admin'], load: () => import('./users/UsersPage.svelte') },
  { path: '/fees', labelKey: 'fees', roles: ['admin'], load: () => import('./fees/FeesPage.svelte') },
  { path: '/settings', labelKey: 'settings', roles: STAFF, load: () => import('./settings/SettingsPage.svelte') },
  { path: '/help', labelKey: 'help', roles: EVERYONE, load: () => import('./help/HelpPage.svelte'), public: true },
  { path: '/login', load: () => import('./login/LoginPage.svelte'), public: true },
];

/** The sidebar's entries, in the order of the table. */
export const NAV_ITEMS: readonly NavItem[] = ROUTES.flatMap((route) =>
  route.labelKey && route.roles ? [{ href: route.path, labelKey: route.labelKey, roles: route.roles }] : [],
);

export function navItemsFor(role: Role): NavItem[] {
  return NAV_ITEMS.filter((item) => item.roles.includes(role));
}

/** The route of a path, with or without one trailing slash; none for an unknown path. */
export function findRoute(path: string): RouteDef | undefined {
  const wanted = routePath(path);
  return ROUTES.find((route) => route.path === wanted);
}
