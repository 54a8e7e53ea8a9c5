// The checks a new password passes in the page before it is sent: the
// core's length rule, counted in bytes as the core counts it, and the
// repeated entry.

export const MIN_PASSWORD_BYTES = 6;

/** The text key of what is wrong with a new password, or '' when nothing is. */
export function newPasswordProblem(password: string, repeated?: string): string {
  if (new TextEncoder().encode(password).length < MIN_PASSWORD_BYTES) return 'password.tooShort';
  if (repeated !== undefined && repeated !== password) return 'password.mismatch';
  return '';
}
