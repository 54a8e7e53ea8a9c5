// The rubric editor's working list: criteria as their fields hold them
// (a point field holds what was typed), and what it sends.
import { numberForField, readNumber } from '../../lib/format';
import type { AssignmentRubric, SaveAssignmentRubricInput } from '../../lib/types';

export interface WorkingCriterion {
  id?: string;
  name: string;
  description: string;
  /** The points as typed, in the interface's language. */
  max_points: string;
}

export function blankCriterion(points: number): WorkingCriterion {
  return { name: '', description: '', max_points: numberForField(points) };
}

/** The stored criteria in their order, or one blank criterion of 25 points when there is no rubric. */
export function workingCriteria(rubric: AssignmentRubric | null): WorkingCriterion[] {
  if (!rubric) return [blankCriterion(25)];
  return rubric.criteria.map((c) => ({ id: c.id, name: c.name, description: c.description ?? '', max_points: numberForField(c.max_points) }));
}

/** The total line's sum: a point field that is empty or not a number counts as 0. */
export function rubricTotal(criteria: readonly WorkingCriterion[]): number {
  return criteria.reduce((sum, c) => sum + (readNumber(c.max_points) ?? 0), 0);
}

/**
 * The list as it stands, or null when a point field holds no number;
 * criteria without an id are new, and an empty point field is sent as null
 * for the core to refuse.
 */
export function rubricInput(assignmentId: string, criteria: readonly WorkingCriterion[]): SaveAssignmentRubricInput | null {
  const points = criteria.map((c) => readNumber(c.max_points));
  if (points.includes(undefined)) return null;
  return {
    assignment_id: assignmentId,
    criteria: criteria.map((c, at) => ({
      ...(c.id ? { id: c.id } : {}),
      name: c.name,
      description: c.description,
      max_points: points[at] as number,
    })),
  };
}
