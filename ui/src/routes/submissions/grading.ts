// Rubric grading: a typed criterion score as a number, and their total.
import type { AssignmentRubric } from '../../lib/types';

/** A typed score; empty or not a number counts as 0. */
export function criterionPoints(typed: string | undefined): number {
  const value = Number((typed ?? '').trim() || 'NaN');
  return Number.isFinite(value) ? value : 0;
}

export function rubricScoreTotal(rubric: AssignmentRubric, scores: Record<string, string>): number {
  return rubric.criteria.reduce((sum, c) => sum + criterionPoints(scores[c.id]), 0);
}
