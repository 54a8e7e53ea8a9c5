// The sessions page.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const sessionsTexts = {
  sessions: {
    title: { en: 'Session history', es: 'Historial de sesiones' },
    subtitle: { en: 'Past class hub sessions and attendance records.', es: 'Sesiones pasadas del aula en vivo y registros de asistencia.' },
    filter: { en: 'Filter by course', es: 'Filtrar por curso' },
    allCourses: { en: 'All courses', es: 'Todos los cursos' },
    line: { en: '{course} · PIN {pin} · {count} checked in', es: '{course} · PIN {pin} · {count} presentes' },
    lineOne: { en: '{course} · PIN {pin} · {count} checked in', es: '{course} · PIN {pin} · {count} presente' },
    exportCsv: { en: 'Export CSV', es: 'Exportar CSV' },
    exportFailed: { en: 'Export failed', es: 'No se pudo exportar' },
    none: {
      en: 'No sessions recorded yet. Start a Class Hub session to create one.',
      es: 'Aún no hay sesiones registradas. Inicia una sesión del aula en vivo para crear una.',
    },
    live: { en: 'live', es: 'en vivo' },
    ended: { en: 'ended', es: 'terminada' },
  },
} satisfies TextTree;
