// The structured material kinds: the JSON that the content field of a
// "textbook" or "speak_note" material holds, how it is written and read back,
// and the addresses a material offers. Content is outside input (any member
// of staff may type it), so readers never throw and an address is only
// offered when its scheme is a safe one.
import { textOr } from '../i18n.svelte';
import type { CourseMaterial, OpenStaxBook } from '../types';

export interface TextbookContent {
  provider: 'openstax';
  book_slug: string;
  book_title: string;
  subjects: string[];
  read_url: string;
  pdf_url: string | null;
  notes: string;
}

export interface SpeakNoteContent {
  body: string;
  outline?: string;
  transcript?: string;
}

const SAFE_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

/** The address when it is a well-formed http, https, mailto or tel address; otherwise null. */
export function safeHref(address: string | null | undefined): string | null {
  if (!address) return null;
  const text = address.trim();
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  return SAFE_SCHEMES.has(url.protocol) ? text : null;
}

/** Like `safeHref`, for addresses that a page embeds or shows as an image: web addresses only. */
export function safeWebAddress(address: string | null | undefined): string | null {
  const href = safeHref(address);
  return href && /^https?:/i.test(href) ? href : null;
}

/** An image data address (the ink previews the core stores), else null. */
export function safeImageData(address: string | null | undefined): string | null {
  return typeof address === 'string' && /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]*$/.test(address) ? address : null;
}

export function writeTextbookContent(book: OpenStaxBook, notes = ''): string {
  const content: TextbookContent = {
    provider: 'openstax',
    book_slug: book.slug,
    book_title: book.title,
    subjects: book.subjects,
    read_url: book.read_url,
    pdf_url: book.pdf_url ?? null,
    notes: notes.trim(),
  };
  return JSON.stringify(content);
}

export function writeSpeakNoteContent(body: string, outline = '', transcript = ''): string {
  const content: SpeakNoteContent = { body: body.trim() };
  if (outline.trim()) content.outline = outline.trim();
  if (transcript.trim()) content.transcript = transcript.trim();
  return JSON.stringify(content);
}

/** The parsed JSON value of a text, or undefined when it is not JSON. */
export function readJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function readTextbookContent(content: string): TextbookContent | null {
  const value = readJson(content);
  if (!isObject(value) || value.provider !== 'openstax' || !text(value.read_url)) return null;
  return {
    provider: 'openstax',
    book_slug: text(value.book_slug),
    book_title: text(value.book_title),
    subjects: Array.isArray(value.subjects) ? value.subjects.filter((s): s is string => typeof s === 'string') : [],
    read_url: text(value.read_url),
    pdf_url: text(value.pdf_url) || null,
    notes: text(value.notes),
  };
}

export function readSpeakNoteContent(content: string): SpeakNoteContent | null {
  const value = readJson(content);
  if (!isObject(value) || !text(value.body)) return null;
  const note: SpeakNoteContent = { body: text(value.body) };
  if (text(value.outline)) note.outline = text(value.outline);
  if (text(value.transcript)) note.transcript = text(value.transcript);
  return note;
}

/** The ink preview of a handwriting material, when it holds an image. */
export function handwritingPreview(content: string): string | null {
  const value = readJson(content);
  return isObject(value) ? safeImageData(text(value.preview_data_url)) : null;
}

/** The address a material links to (unchecked: pass it through `safeHref` before showing it as a link). */
export function materialLinkUrl(material: Pick<CourseMaterial, 'kind' | 'content'>): string | null {
  if (material.kind === 'link') return material.content;
  if (material.kind === 'textbook') return readTextbookContent(material.content)?.read_url ?? null;
  return null;
}

export function materialPdfUrl(material: Pick<CourseMaterial, 'kind' | 'content'>): string | null {
  return material.kind === 'textbook' ? (readTextbookContent(material.content)?.pdf_url ?? null) : null;
}

export function materialDisplayText(material: Pick<CourseMaterial, 'kind' | 'content'>): string {
  if (material.kind === 'textbook') return readTextbookContent(material.content)?.notes.trim() ?? '';
  if (material.kind === 'speak_note') return readSpeakNoteContent(material.content)?.body.trim() ?? '';
  return material.content;
}

/** The books a search text shows: every book for an empty text, else those whose title or a subject holds it, in any case. */
export function filterBooks(books: readonly OpenStaxBook[], search: string): OpenStaxBook[] {
  const wanted = search.trim().toLowerCase();
  if (!wanted) return [...books];
  return books.filter(
    (book) => book.title.toLowerCase().includes(wanted) || book.subjects.some((s) => s.toLowerCase().includes(wanted)),
  );
}

/** The badge of a material's kind, in the interface's language; a kind we have no word for as it stands. */
export function kindLabel(kind: string): string {
  return textOr(`materials.kinds.${kind}`, kind);
}
