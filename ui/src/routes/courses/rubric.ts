// The rubric editor's working list: criteria as their fields hold them
// (a point field may be empty), and what it sends.
import type { AssignmentRubric, SaveAssignmentRubricInput } from '../../lib/types';

export interface WorkingCriterion {
  id?: string;
  name: string;
  description: string;
  /** A number field's value: null (or NaN) while it is empty or not a number. */
  max_points: number | null;
}

export function blankCriterion(points: number): WorkingCriterion {
  return { name: '', description: '', max_points: points };
}

/** The stored criteria in their order, or one blank criterion of 25 points when there is no rubric. */
export function workingCriteria(rubric: AssignmentRubric | null): WorkingCriterion[] {
  if (!rubric) return [blankCriterion(25)];
  return rubric.criteria.map((c) => ({ id: c.id, name: c.name, description: c.description ?? '', max_points: c.max_points }));
}

/** The total line's sum: a point field that is empty or not a number counts as 0. */
export function rubricTotal(criteria: readonly WorkingCriterion[]): number {
  return criteria.reduce((sum, c) => sum + (typeof c.max_points === 'number' && Number.isFinite(c.max_points) ? c.max_points : 0), 0);
}

/** The list as it stands; criteria without an id are new, and an empty point field is sent as null for the core to refuse. */
export function rubricInput(assignmentId: string, criteria: readonly WorkingCriterion[]): SaveAssignmentRubricInput {
  return {
    assignment_id: assignmentId,
    criteria: criteria.map((c) => ({
      ...(c.id ? { id: c.id } : {}),
      name: c.name,
      description: c.description,
      max_points: (typeof c.max_points === 'number' && Number.isFinite(c.max_points) ? c.max_points : null) as number,
    })),
  };
}
