// The submissions page: pupils' hand-ins and their grading.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const submissionsTexts = {
  submissions: {
    title: { en: 'Submissions', es: 'Entregas' },
    subtitle: {
      en: 'Review student work submitted via Class Hub and sync grades to the gradebook.',
      es: 'Revisa el trabajo que los alumnos entregan en el aula en vivo y pasa las notas a las calificaciones.',
    },
    course: { en: 'Course', es: 'Curso' },
    courseOption: { en: '{code} — {title}', es: '{code} — {title}' },
    download: { en: 'Download {name}', es: 'Descargar {name}' },
    score: { en: 'Score:', es: 'Puntuación:' },
    criterion: { en: '{name} (max {max})', es: '{name} (máx. {max})' },
    totalPoints: { en: 'Total points', es: 'Puntos totales' },
    feedback: { en: 'Feedback', es: 'Comentarios' },
    saveGrade: { en: 'Save grade', es: 'Guardar calificación' },
    cancel: { en: 'Cancel', es: 'Cancelar' },
    grade: { en: 'Grade', es: 'Calificar' },
    none: {
      en: 'No submissions yet. Students submit work from the Class Hub portal.',
      es: 'Aún no hay entregas. Los alumnos entregan su trabajo desde el portal del aula en vivo.',
    },
    statuses: {
      submitted: { en: 'submitted', es: 'entregada' },
      graded: { en: 'graded', es: 'calificada' },
    },
    invalidScore: { en: 'Enter a valid score', es: 'Escribe una puntuación válida' },
    gradeFailed: { en: 'Failed to grade', es: 'No se pudo calificar' },
  },
} satisfies TextTree;
