import { afterEach, describe, expect, it } from 'vitest';
import type { FileToSave } from './api';
import { gradebookFileName, offerBase64, offerText, safeFileName, savedNote } from './download';
import { readNumber } from './format';
import { setLocale } from './i18n.svelte';

describe('download names and typed scores', () => {
  it('names the gradebook file after the course title', () => {
    expect(gradebookFileName('Introduction to Science')).toBe('Introduction-to-Science-grades.csv');
    expect(gradebookFileName('Year  7\tScience')).toBe('Year-7-Science-grades.csv');
    expect(gradebookFileName('../../etc/Maths')).toBe('.._.._etc_Maths-grades.csv');
  });

  it('keeps a download name to one file', () => {
    const cases: Array<[string, string]> = [
      ['report.pdf', 'report.pdf'],
      ['../secret/report.pdf', '.._secret_report.pdf'],
      ['C:\\Users\\x.doc', 'C:_Users_x.doc'],
      ['a\u0000b\nc', 'a_b_c'],
      ['..', 'download'],
      ['  ', 'download'],
    ];
    for (const [name, expected] of cases) expect(safeFileName(name), name).toBe(expected);
  });

  it('reads a typed score as a number, a decimal comma as the point, none for an empty field, undefined for anything else', () => {
    const cases: Array<[string | number | null, number | null | undefined]> = [
      [8.5, 8.5], [null, null], [Number.NaN, undefined], ['8.5', 8.5], [' 10 ', 10], ['0', 0], ['', null], ['  ', null], ['abc', undefined], ['1e999', undefined], ['7,5', 7.5], [' 0,25', 0.25], ['7,5,1', undefined], ['7.5,1', undefined],
    ];
    for (const [typed, expected] of cases) expect(readNumber(typed), String(typed)).toBe(expected);
  });
});

describe('files offered through the desktop', () => {
  const target = globalThis as unknown as { window?: Record<string, unknown> };
  afterEach(() => {
    delete target.window;
    setLocale('en');
  });

  /** A desktop whose save dialog answers `answer` and keeps what it was asked to save. */
  function desktop(answer: () => Promise<string | null>): FileToSave[] {
    const asked: FileToSave[] = [];
    target.window = {
      __HALVORN__: {
        invoke: () => Promise.reject('not used'),
        save: (file: FileToSave) => {
          asked.push(file);
          return answer();
        },
      },
    };
    return asked;
  }

  it('hands the file and the dialog texts over in the interface language and says where it went', async () => {
    const cases = [
      { locale: 'en', note: 'Saved to /home/ana/Downloads/Maths-grades (2).csv', dialog: ['Save file', 'Save', 'Cancel'] },
      { locale: 'es', note: 'Guardado en /home/ana/Downloads/Maths-grades (2).csv', dialog: ['Guardar archivo', 'Guardar', 'Cancelar'] },
    ];
    for (const c of cases) {
      setLocale(c.locale);
      const asked = desktop(() => Promise.resolve('/home/ana/Downloads/Maths-grades (2).csv'));
      const offered = await offerText('a,b\n', 'text/csv', '../Maths-grades.csv');
      expect(savedNote(offered), c.locale).toBe(c.note);
      expect(asked, c.locale).toEqual([
        { name: '.._Maths-grades.csv', text: 'a,b\n', title: c.dialog[0], accept: c.dialog[1], cancel: c.dialog[2] },
      ]);
    }
    const asked = desktop(() => Promise.resolve('/tmp/notes.txt'));
    await offerBase64('Ym9pbGluZw==', 'notes.txt');
    expect(asked.map(({ name, base64, text }) => ({ name, base64, text }))).toEqual([{ name: 'notes.txt', base64: 'Ym9pbGluZw==', text: undefined }]);
  });

  it('says nothing when the save is cancelled, and why when the file could not be written', async () => {
    desktop(() => Promise.resolve(null));
    const cancelled = await offerText('x', 'text/plain', 'x.txt');
    expect(cancelled).toEqual({ cancelled: true });
    expect(savedNote(cancelled)).toBe('');

    setLocale('es');
    desktop(() => Promise.reject('Permission denied: /home/ana/x.txt'));
    await expect(offerText('x', 'text/plain', 'x.txt')).rejects.toThrow(
      new Error('No se pudo guardar el archivo: Permission denied: /home/ana/x.txt'),
    );
  });
});
