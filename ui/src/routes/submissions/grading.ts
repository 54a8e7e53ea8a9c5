// Rubric grading: a typed criterion score as a number, and their total.
import { readNumber } from '../../lib/format';
import type { AssignmentRubric } from '../../lib/types';

/** A typed criterion score: 0 when empty, undefined when it is no number. */
export function criterionPoints(typed: string | undefined): number | undefined {
  const value = readNumber(typed);
  return value === null ? 0 : value;
}

/** The total of the typed scores, one that is no number counting as 0 until it is mended. */
export function rubricScoreTotal(rubric: AssignmentRubric, scores: Record<string, string>): number {
  return rubric.criteria.reduce((sum, c) => sum + (criterionPoints(scores[c.id]) ?? 0), 0);
}
