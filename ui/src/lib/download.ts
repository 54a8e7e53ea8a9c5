// Files the pages hand to the browser to save.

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

/** Offers an address (a data or object address) for download under a name. */
export function offerDownload(href: string, name: string): void {
  const anchor = document.createElement('a');
  anchor.href = href;
  anchor.download = safeFileName(name);
  anchor.rel = 'noopener';
  document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
}

export function offerText(text: string, type: string, name: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  offerDownload(url, name);
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
