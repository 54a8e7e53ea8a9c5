// Text shaping of the materials section's tools.

/** A final piece of dictation added after one space, the whole trimmed. */
export function appendFinal(text: string, piece: string): string {
  return `${text} ${piece}`.trim();
}

/** The transcript with its last line replaced by the interim text. */
export function withInterim(transcript: string, interim: string): string {
  const lastBreak = transcript.lastIndexOf('\n');
  const before = lastBreak < 0 ? '' : transcript.slice(0, lastBreak);
  return `${before}\n${interim}`.trim();
}
