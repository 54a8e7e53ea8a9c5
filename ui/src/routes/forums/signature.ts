// How a forum post is signed: the signed-in user's name with the role, in
// one fixed form, since every reader (the hub's pupils too) sees the same text.
import type { User } from '../../lib/types';

const ROLE_NAMES: Record<User['role'], string> = { admin: 'Admin', teacher: 'Teacher', student: 'Student', parent: 'Parent' };

export function forumSignature(user: Pick<User, 'name' | 'role'>): string {
  const role = ROLE_NAMES[user.role] ?? user.role;
  const name = user.name.trim();
  return name ? `${name} (${role})` : role;
}
