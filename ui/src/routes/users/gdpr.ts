// The file of a user's WhatsApp personal-data export.

/** "whatsapp-gdpr-" and the e-mail address up to its first "@". */
export function gdprFileName(email: string): string {
  const at = email.indexOf('@');
  return `whatsapp-gdpr-${at < 0 ? email : email.slice(0, at)}.json`;
}

/** The export as JSON indented by two spaces, its keys in the order they came. */
export function gdprDocument(record: unknown): string {
  return JSON.stringify(record, null, 2);
}
