// The class hub page's rule for a new poll's options.

/** The options as typed, in their order, leaving out those that are blank after trimming. */
export function pollOptions(typed: readonly string[]): string[] {
  return typed.filter((option) => option.trim() !== '');
}
