// The gradebook page.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const gradebookTexts = {
  gradebook: {
    title: { en: 'Gradebook', es: 'Calificaciones' },
    subtitle: { en: 'Enter scores for enrolled students by assignment.', es: 'Introduce las notas de los alumnos inscritos por tarea.' },
    course: { en: 'Course', es: 'Curso' },
    exportCsv: { en: 'Export CSV', es: 'Exportar CSV' },
    selectCourse: { en: 'Select a course to view the gradebook.', es: 'Elige un curso para ver sus calificaciones.' },
    noAssignments: {
      en: 'No assignments yet. Create assignments from the Courses page.',
      es: 'Aún no hay tareas. Crea tareas desde la página Cursos.',
    },
    noStudents: {
      en: 'No enrolled students. Enroll students from the Courses page.',
      es: 'No hay alumnos inscritos. Inscribe alumnos desde la página Cursos.',
    },
    student: { en: 'Student', es: 'Alumno' },
    cell: { en: '{student}: {assignment}', es: '{student}: {assignment}' },
    loadFailed: { en: 'Failed to load gradebook', es: 'No se pudieron cargar las calificaciones' },
    saveFailed: { en: 'Failed to save grade', es: 'No se pudo guardar la nota' },
    invalidScore: { en: 'Invalid score', es: 'Nota no válida' },
    aboveMaximum: {
      en: '{points} is above the maximum of {max} — save anyway?',
      es: '{points} supera el máximo de {max} — ¿guardar de todos modos?',
    },
    belowZero: {
      en: '{points} is below the minimum of 0 — save anyway?',
      es: '{points} está por debajo del mínimo de 0 — ¿guardar de todos modos?',
    },
    saveAnyway: { en: 'Save anyway', es: 'Guardar de todos modos' },
    keepStored: { en: 'Keep the stored score', es: 'Mantener la nota guardada' },
  },
} satisfies TextTree;
