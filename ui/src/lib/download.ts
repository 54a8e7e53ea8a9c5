// Files the pages hand to the user: the desktop's save dialog, or a
// browser's download.
import { fill, t } from './i18n.svelte';

/** A file name without path separators or control characters, so that it names one file. */
export function safeFileName(name: string, fallback = 'download'): string {
  // eslint-disable-next-line no-control-regex
  const cleaned = name.replace(/[\\/\u0000-\u001f\u007f]+/g, '_').trim();
  return cleaned && cleaned !== '.' && cleaned !== '..' ? cleaned : fallback;
}

/** The download name of a course's gradebook: runs of white space become one "-". */
export function gradebookFileName(courseTitle: string): string {
  return safeFileName(`${courseTitle.trim().replace(/\s+/g, '-')}-grades.csv`);
}

/** The download name of a session's attendance, after its course in the same form. */
export function attendanceFileName(courseTitle: string): string {
  return safeFileName(`${courseTitle.trim().replace(/\s+/g, '-')}-attendance.csv`);
}

/** Hands an address (a data or object address) to the browser's own download under a name. */
function browserDownload(href: string, name: string): void {
  const anchor = document.createElement('a');
  anchor.href = href;
  anchor.download = safeFileName(name);
  anchor.rel = 'noopener';
  document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
}

/**
 * What became of a file offered to the user: saved by the desktop at a path,
 * the save cancelled, or handed to a browser's download (where it lands is
 * the browser's affair).
 */
export type Offered = { saved: string } | { cancelled: true } | { handedOver: true };

/**
 * Offers a file: through the desktop's save dialog when there is one, else
 * as a browser download. Rejects with an Error that says why the desktop
 * could not write the file.
 */
async function offer(content: { text: string } | { base64: string }, href: () => string, name: string): Promise<Offered> {
  const bridge = typeof window === 'undefined' ? undefined : window.__HALVORN__;
  if (typeof bridge?.save !== 'function') {
    const address = href();
    browserDownload(address, name);
    if (address.startsWith('blob:')) setTimeout(() => URL.revokeObjectURL(address), 0);
    return { handedOver: true };
  }
  let path: string | null;
  try {
    path = await bridge.save({
      name: safeFileName(name),
      ...content,
      title: t('files.dialogTitle'),
      accept: t('files.save'),
      cancel: t('files.cancel'),
    });
  } catch (reason) {
    throw new Error(fill(t('files.saveFailed'), { reason: reason instanceof Error ? reason.message : String(reason) }));
  }
  return path === null ? { cancelled: true } : { saved: path };
}

/** Offers a text as a file of a media type. */
export function offerText(text: string, type: string, name: string): Promise<Offered> {
  return offer({ text }, () => URL.createObjectURL(new Blob([text], { type })), name);
}

/** Offers bytes given in standard base64 as a file. */
export function offerBase64(base64: string, name: string): Promise<Offered> {
  return offer({ base64 }, () => `data:application/octet-stream;base64,${base64}`, name);
}

/** The line a page shows once a file is saved: "Saved to …", or nothing when the desktop did not save one. */
export function savedNote(offered: Offered): string {
  return 'saved' in offered ? fill(t('files.savedTo'), { path: offered.saved }) : '';
}
