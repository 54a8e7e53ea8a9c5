import { describe, expect, it } from 'vitest';
import type { OpenStaxBook } from '../types';
import {
  filterBooks,
  handwritingPreview,
  materialDisplayText,
  materialLinkUrl,
  materialPdfUrl,
  readSpeakNoteContent,
  readTextbookContent,
  safeHref,
  writeSpeakNoteContent,
  writeTextbookContent,
} from './content';
import { splitResults } from './speech';

const algebra: OpenStaxBook = { slug: 'algebra', title: 'College Algebra', subjects: ['Math'], read_url: 'https://openstax.org/a', pdf_url: null };
const biology: OpenStaxBook = { slug: 'bio', title: 'Biology 2e', subjects: ['Science'], read_url: 'https://openstax.org/b', pdf_url: 'https://openstax.org/b.pdf' };

describe('material content', () => {
  it('writes textbook and speak-note content with their keys in order', () => {
    expect(writeTextbookContent(algebra)).toBe(
      '{"provider":"openstax","book_slug":"algebra","book_title":"College Algebra","subjects":["Math"],"read_url":"https://openstax.org/a","pdf_url":null,"notes":""}',
    );
    expect(JSON.parse(writeTextbookContent(biology, '  Read ch. 1 ')).notes).toBe('Read ch. 1');
    expect(writeSpeakNoteContent(' Cells ', '  ', '')).toBe('{"body":"Cells"}');
    expect(writeSpeakNoteContent('Cells', ' Intro ', ' cells divide ')).toBe('{"body":"Cells","outline":"Intro","transcript":"cells divide"}');
  });

  it('reads back only well-formed content and falls back otherwise', () => {
    const cases: Array<{ kind: string; content: string; link: string | null; pdf: string | null; text: string }> = [
      { kind: 'textbook', content: writeTextbookContent(biology, 'n'), link: 'https://openstax.org/b', pdf: 'https://openstax.org/b.pdf', text: 'n' },
      { kind: 'textbook', content: 'not json', link: null, pdf: null, text: '' },
      { kind: 'textbook', content: '{"provider":"other","read_url":"https://x"}', link: null, pdf: null, text: '' },
      { kind: 'speak_note', content: '{"body":"  Hello "}', link: null, pdf: null, text: 'Hello' },
      { kind: 'speak_note', content: '{"body":""}', link: null, pdf: null, text: '' },
      { kind: 'link', content: 'https://example.org', link: 'https://example.org', pdf: null, text: 'https://example.org' },
      { kind: 'note', content: 'Line 1\nLine 2', link: null, pdf: null, text: 'Line 1\nLine 2' },
    ];
    for (const c of cases) {
      const material = { kind: c.kind, content: c.content };
      expect([materialLinkUrl(material), materialPdfUrl(material), materialDisplayText(material)], c.content).toEqual([c.link, c.pdf, c.text]);
    }
    expect(readSpeakNoteContent('{"body":""}')).toBeNull();
    expect(readSpeakNoteContent('[1]')).toBeNull();
    expect(readTextbookContent('null')).toBeNull();
  });

  it('offers only safe link schemes and image data previews', () => {
    const links: Array<[string | null, string | null]> = [
      ['https://a.example/x?y=1', 'https://a.example/x?y=1'],
      ['http://a.example', 'http://a.example'],
      ['mailto:t@school.example', 'mailto:t@school.example'],
      ['tel:+441234', 'tel:+441234'],
      ['javascript:alert(1)', null],
      [' JavaScript:alert(1)', null],
      ['data:text/html,<script>', null],
      ['/relative/path', null],
      ['', null],
      [null, null],
    ];
    for (const [address, expected] of links) expect(safeHref(address), String(address)).toBe(expected);
    expect(handwritingPreview('{"preview_data_url":"data:image/png;base64,AAAA"}')).toBe('data:image/png;base64,AAAA');
    expect(handwritingPreview('{"preview_data_url":"data:image/svg+xml;base64,AAAA"}')).toBeNull();
    expect(handwritingPreview('{"preview_data_url":"https://tracker.example/p.png"}')).toBeNull();
  });

  it('filters the catalogue by title or subject in any case', () => {
    expect(filterBooks([algebra, biology], ' ALG ')).toEqual([algebra]);
    expect(filterBooks([algebra, biology], 'science')).toEqual([biology]);
    expect(filterBooks([algebra, biology], '  ')).toEqual([algebra, biology]);
  });

  it('splits recognition results into final and interim text from the first changed index', () => {
    const result = (transcript: string, isFinal: boolean) => ({ isFinal, 0: { transcript } });
    const event = { resultIndex: 1, results: [result('old ', true), result('hello ', true), result('wor', false)] };
    expect(splitResults(event)).toEqual({ final: 'hello ', interim: 'wor' });
  });
});
