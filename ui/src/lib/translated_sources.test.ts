// Every page and component takes what it shows from the translations: no
// words written straight into the markup, into the attributes that people
// read (placeholders, labels, image texts, titles), or into the phrases a
// script shows. A text written so would stay English in Spanish.
import { parse } from 'svelte/compiler';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// Every component and module of the interface as it is written, by its path
// below src/; the texts themselves and the tests' own helpers left out.
const SOURCES = Object.fromEntries(
  Object.entries(
    import.meta.glob(['/src/**/*.svelte', '/src/**/*.ts', '!/src/**/*.test.ts', '!/src/lib/texts/**', '!/src/lib/testing/**'], {
      query: '?raw',
      import: 'default',
      eager: true,
    }) as Record<string, string>,
  ).map(([path, source]) => [path.slice('/src/'.length), source]),
);

// Texts that stand as they are in every language: names, each language's
// own name, and what a person types as it is (a key's first line, commands).
const EVERY_LANGUAGE = new Set([
  'HV',
  'Halvorn',
  'TESSIVO Academy',
  'English',
  'Español',
  '-----BEGIN PRIVATE KEY-----',
  'powershell -File scripts/install-galene.ps1',
  'powershell -File scripts/install-plugnmeet.ps1',
]);

// Attributes whose text a person reads or hears.
const READ_ATTRIBUTES = new Set(['placeholder', 'aria-label', 'aria-description', 'alt', 'title', 'label']);

// Words: two words in a row, or one capitalised word ("Cancel"). Codes and
// examples to type ("MAIN", "smtp.gmail.com", "your-verify-token") are no words.
const WORDS = /\p{L}{2,}[^\S\n]+\p{L}{2,}|^\s*\p{Lu}\p{Ll}+\s*$/u;
// A phrase a script might show: a capitalised word (or an acronym and a word)
// and more after a space.
const PHRASE = /^\p{Lu}\p{Ll}+\s|^\p{Lu}{2,}\s+\p{Ll}/u;

const shown = (text: string) => WORDS.test(text) && !EVERY_LANGUAGE.has(text.trim());

/** The words a component's markup and scripts hold as they stand. */
function wordsInComponent(source: string): string[] {
  const found: string[] = [];
  const visit = (node: unknown, inStyle = false): void => {
    if (!node || typeof node !== 'object') return;
    if (Array.isArray(node)) return node.forEach((child) => visit(child, inStyle));
    const n = node as Record<string, unknown> & { type?: string };
    if (n.type === 'Text' && !inStyle && shown(String(n.data))) found.push(String(n.data).trim().replace(/\s+/g, ' '));
    if (n.type === 'Literal' && typeof n.value === 'string' && PHRASE.test(n.value) && !EVERY_LANGUAGE.has(n.value)) found.push(n.value);
    if (n.type === 'TemplateElement') {
      const cooked = (n.value as { cooked: string }).cooked;
      if (PHRASE.test(cooked)) found.push(cooked);
    }
    if (n.type === 'Attribute' && !READ_ATTRIBUTES.has(String(n.name))) {
      // Class names, types and values are for the page, not its readers;
      // an expression inside is still looked at.
      const value = n.value;
      if (Array.isArray(value)) value.filter((part) => part.type !== 'Text').forEach((part) => visit(part));
      else visit(value);
      return;
    }
    for (const [key, child] of Object.entries(n)) {
      if (key === 'parent' || key === 'css') continue;
      visit(child, inStyle || (n.type === 'RegularElement' && n.name === 'style'));
    }
  };
  visit(parse(source, { modern: true }));
  return found;
}

/** The phrases a script module holds as they stand. */
function phrasesInModule(path: string, source: string): string[] {
  const found: string[] = [];
  const file = ts.createSourceFile(path, source, ts.ScriptTarget.Latest, true);
  const visit = (node: ts.Node): void => {
    if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) || ts.isTemplateHead(node)) && PHRASE.test(node.text))
      found.push(node.text);
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

describe('pages and components', () => {
  it('show only translated texts', () => {
    const written: Record<string, string[]> = {};
    for (const [path, source] of Object.entries(SOURCES)) {
      const words = path.endsWith('.svelte') ? wordsInComponent(source) : phrasesInModule(path, source);
      if (words.length > 0) written[path] = words;
    }
    expect(Object.keys(SOURCES).filter((path) => path.endsWith('.svelte')).length).toBeGreaterThan(40);
    expect(written).toEqual({});
  });

  it('are caught when they write a text as it stands', () => {
    const cases: Array<[string, string[]]> = [
      ['<p>No courses yet.</p>', ['No courses yet.']],
      ['<button>Cancel</button>', ['Cancel']],
      ['<input placeholder="Leave blank to keep current" />', ['Leave blank to keep current']],
      ['<img alt="Handwriting preview" src="x" />', ['Handwriting preview']],
      ["<script>let e = ''; e = 'Failed to grade';</script>", ['Failed to grade']],
      ["<p>{busy ? 'Saving…' : 'Save grade'}</p>", ['Save grade']],
      ['<p>{t(\'courses.title\')} · HV</p><input placeholder="BIO-101" class="Wide Field" /><style>p { color: red; }</style>', []],
    ];
    for (const [source, words] of cases) expect(wordsInComponent(source), source).toEqual(words);
    expect(phrasesInModule('x.ts', "const a = 'Export failed'; const b = 'text/csv'; const c = `Sent ${1}`; const d = 'SMTP test failed';")).toEqual([
      'Export failed',
      'Sent ',
      'SMTP test failed',
    ]);
  });
});
