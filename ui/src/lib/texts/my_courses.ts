// The pupil's courses page.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const myCoursesTexts = {
  student: {
    title: { en: 'My courses', es: 'Mis cursos' },
    subtitle: { en: 'Your enrolled classes, grades, and materials.', es: 'Tus clases, calificaciones y materiales.' },
    average: { en: 'Average', es: 'Promedio' },
    assignments: { en: 'Assignments', es: 'Tareas' },
    graded: { en: 'Graded', es: 'Calificadas' },
    upcoming: { en: 'Upcoming work', es: 'Próximas tareas' },
    materials: { en: 'Materials', es: 'Materiales' },
    rubricBreakdown: { en: 'Rubric breakdown', es: 'Desglose de la rúbrica' },
    noCourses: { en: 'You are not enrolled in any courses yet.', es: 'Todavía no estás inscrito en ningún curso.' },
    teacher: { en: 'Teacher', es: 'Docente' },
  },
} satisfies TextTree;
