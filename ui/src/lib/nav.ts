// The sidebar's entries: which roles see each route listed. Listing is all a
// role decides; any signed-in user may open any route by its path.
import type { Role } from './types';

export interface NavItem {
  href: string;
  labelKey: string;
  roles: readonly Role[];
}

const STAFF: readonly Role[] = ['admin', 'teacher'];
const EVERYONE: readonly Role[] = ['admin', 'teacher', 'student', 'parent'];

export const NAV_ITEMS: readonly NavItem[] = [
  { href: '/', labelKey: 'dashboard', roles: EVERYONE },
  { href: '/my-courses', labelKey: 'myCourses', roles: ['student'] },
  { href: '/courses', labelKey: 'courses', roles: STAFF },
  { href: '/gradebook', labelKey: 'gradebook', roles: STAFF },
  { href: '/quizzes', labelKey: 'quizzes', roles: STAFF },
  { href: '/submissions', labelKey: 'submissions', roles: STAFF },
  { href: '/schedule', labelKey: 'schedule', roles: STAFF },
  { href: '/announcements', labelKey: 'announcements', roles: STAFF },
  { href: '/groups', labelKey: 'groups', roles: STAFF },
  { href: '/forums', labelKey: 'forums', roles: ['admin', 'teacher', 'student'] },
  { href: '/hub', labelKey: 'hub', roles: STAFF },
  { href: '/sessions', labelKey: 'sessions', roles: STAFF },
  { href: '/certificates', labelKey: 'certificates', roles: STAFF },
  { href: '/parent', labelKey: 'parent', roles: ['admin', 'parent'] },
  { href: '/users', labelKey: 'users', roles: ['admin'] },
  { href: '/fees', labelKey: 'fees', roles: ['admin'] },
  { href: '/settings', labelKey: 'settings', roles: STAFF },
  { href: '/help', labelKey: 'help', roles: EVERYONE },
];

export function navItemsFor(role: Role): NavItem[] {
  return NAV_ITEMS.filter((item) => item.roles.includes(role));
}
