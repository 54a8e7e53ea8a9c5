// The parent page.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const parentTexts = {
  parent: {
    title: { en: 'Parent portal', es: 'Portal de padres' },
    subtitle: {
      en: 'View linked students, rubric breakdowns, and send the weekly digest by email.',
      es: 'Consulta los alumnos vinculados, el desglose por rúbrica y envía el resumen semanal por correo.',
    },
    exportDigest: { en: 'Export HTML digest', es: 'Exportar resumen HTML' },
    emailDigest: { en: 'Email digest', es: 'Enviar resumen por correo' },
    parentAccount: { en: 'Parent account', es: 'Cuenta del padre o madre' },
    selectParent: { en: 'Select parent', es: 'Elige un padre o madre' },
    parentOption: { en: '{name} ({email})', es: '{name} ({email})' },
    linkStudent: { en: 'Link student', es: 'Vincular alumno' },
    selectStudent: { en: 'Select student', es: 'Elige un alumno' },
    emailOverride: { en: 'Email override (optional)', es: 'Otro correo (opcional)' },
    emailPlaceholder: { en: 'family@example.org', es: 'familia@example.org' },
    averageLine: { en: '{percent}% avg', es: '{percent}% de media' },
    noGrades: { en: 'No grades yet', es: 'Aún sin notas' },
    assignmentCount: { en: '{count} assignments', es: '{count} tareas' },
    assignmentCountOne: { en: '{count} assignment', es: '{count} tarea' },
    recentGrades: { en: 'Recent grades', es: 'Notas recientes' },
    student: { en: 'Student', es: 'Alumno' },
    course: { en: 'Course', es: 'Curso' },
    assignment: { en: 'Assignment', es: 'Tarea' },
    score: { en: 'Score', es: 'Puntuación' },
    rubric: { en: 'Rubric', es: 'Rúbrica' },
    noChildren: { en: 'No linked students yet.', es: 'Aún no hay alumnos vinculados.' },
    digestDownloaded: { en: 'Weekly digest downloaded.', es: 'Resumen semanal descargado.' },
    linkFailed: { en: 'Failed to link', es: 'No se pudo vincular' },
    digestFailed: { en: 'Failed to generate digest', es: 'No se pudo generar el resumen' },
    emailFailed: { en: 'Failed to send email', es: 'No se pudo enviar el correo' },
  },
} satisfies TextTree;
