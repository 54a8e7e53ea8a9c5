// The dashboard.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const dashboardTexts = {
  dashboard: {
    title: { en: 'Dashboard', es: 'Panel' },
    subtitle: { en: 'Overview of your local Halvorn workspace.', es: 'Resumen de tu espacio local de Halvorn.' },
    failed: { en: 'Failed to load dashboard', es: 'No se pudo cargar el panel' },
    loading: { en: 'Loading dashboard...', es: 'Cargando el panel...' },
    users: { en: 'Users', es: 'Usuarios' },
    courses: { en: 'Courses', es: 'Cursos' },
    students: { en: 'Students', es: 'Alumnos' },
    assignments: { en: 'Assignments', es: 'Tareas' },
    liveSessions: { en: 'Live sessions', es: 'Sesiones en vivo' },
    quizAttempts: { en: 'Quiz attempts', es: 'Intentos de cuestionario' },
    coursePerformance: { en: 'Course performance', es: 'Rendimiento por curso' },
    studentCount: { en: '{count} students', es: '{count} alumnos' },
    studentCountOne: { en: '{count} student', es: '{count} alumno' },
    avgGrade: { en: 'Avg grade {percent}%', es: 'Nota media {percent}%' },
    attendance: { en: 'Attendance {percent}%', es: 'Asistencia {percent}%' },
    noCourseData: { en: 'No course data yet.', es: 'Aún no hay datos de cursos.' },
    atRisk: { en: 'At-risk students', es: 'Alumnos en riesgo' },
    atRiskHint: {
      en: 'Students averaging below 60% on graded assignments.',
      es: 'Alumnos con una media inferior al 60% en las tareas calificadas.',
    },
    noAtRisk: { en: 'No at-risk students flagged.', es: 'Ningún alumno en riesgo.' },
    recentSessions: { en: 'Recent class sessions', es: 'Sesiones de clase recientes' },
    checkedIn: { en: '{count} checked in', es: '{count} presentes' },
    checkedInOne: { en: '{count} checked in', es: '{count} presente' },
    noSessions: { en: 'No sessions recorded yet.', es: 'Aún no hay sesiones registradas.' },
  },
} satisfies TextTree;
