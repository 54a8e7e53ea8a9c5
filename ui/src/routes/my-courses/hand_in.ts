// The pupil's hand-in: the size limit, the file as base64, what is sent, and
// the line under each course card.
import { wholeNumber } from '../../lib/format';
import type { StudentCourseSummary, SubmitMyAssignmentInput } from '../../lib/types';

/** The largest file a pupil may hand in: 2 MiB. */
export const MAX_HAND_IN_BYTES = 2 * 1024 * 1024;

/** The file's bytes as standard base64: the text after the data address's first comma. */
export function fileAsBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const address = String(reader.result ?? '');
      const comma = address.indexOf(',');
      resolve(comma < 0 ? '' : address.slice(comma + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

export function handInInput(assignmentId: string, body: string, file: { name: string } | null, data: string | null): SubmitMyAssignmentInput {
  const input: SubmitMyAssignmentInput = { assignment_id: assignmentId, body };
  if (file && data !== null) {
    input.file_name = file.name;
    input.file_data = data;
  }
  return input;
}

/** For example "Average: 84% · 3/5 graded"; without an average the line begins with " · ". */
export function courseCardLine(summary: StudentCourseSummary, averageText: string, gradedText: string): string {
  const average = summary.average_percent === null ? '' : `${averageText}: ${wholeNumber(summary.average_percent)}%`;
  return `${average} · ${summary.graded_count}/${summary.assignment_count} ${gradedText.toLowerCase()}`;
}
