// Display forms of the parent page.
import { fixedNumber, formatNumber } from '../../lib/format';
import type { ChildCourseSummary, ParentGradeRow } from '../../lib/types';

/** The digest's file name, after the date part of its generation time. */
export function digestFileName(generatedAt: string): string {
  return `halvorn-digest-${generatedAt.slice(0, 10)}.html`;
}

/** A course's average with one decimal, or null when nothing is graded. */
export function averageText(course: ChildCourseSummary): string | null {
  return course.average_percent === null ? null : fixedNumber(course.average_percent, 1);
}

/** The lines of a grade's rubric column; none when it has no scores. */
export function rubricLines(row: ParentGradeRow): string[] {
  return (row.rubric_scores ?? []).map((score) => `${score.name}: ${formatNumber(score.points)}/${formatNumber(score.max_points)}`);
}
