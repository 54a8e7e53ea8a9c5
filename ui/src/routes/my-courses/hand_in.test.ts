// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { courseCardLine, fileAsBase64, handInInput, MAX_HAND_IN_BYTES } from './hand_in';

const summary = { course_id: 'c', code: 'C', title: 'T', teacher_name: null, graded_count: 3, assignment_count: 5 };

describe('hand-in', () => {
  it('writes the course card line with and without an average', () => {
    expect(courseCardLine({ ...summary, average_percent: 83.6 }, 'Average', 'Graded')).toBe('Average: 84% · 3/5 graded');
    expect(courseCardLine({ ...summary, average_percent: null }, 'Promedio', 'Calificadas')).toBe(' · 3/5 calificadas');
  });

  it('sends the file keys only with a file', () => {
    expect(handInInput('a', 'text', null, null)).toEqual({ assignment_id: 'a', body: 'text' });
    expect(handInInput('a', '', { name: 'work.pdf' }, 'AAEC')).toEqual({ assignment_id: 'a', body: '', file_name: 'work.pdf', file_data: 'AAEC' });
  });

  it('reads a file as plain base64 and has a limit of exactly 2 MiB', async () => {
    expect(MAX_HAND_IN_BYTES).toBe(2_097_152);
    expect(await fileAsBase64(new Blob([new Uint8Array([0, 1, 2, 255])]))).toBe('AAEC/w==');
  });
});
