// The frame of every page: the application name, the sidebar and the school switcher.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const shellTexts = {
  appName: { en: 'Halvorn', es: 'Halvorn' },
  signOut: { en: 'Sign out', es: 'Cerrar sesión' },
  loading: { en: 'Loading Halvorn...', es: 'Cargando Halvorn...' },
  skipToContent: { en: 'Skip to content', es: 'Ir al contenido' },
  openMenu: { en: 'Open menu', es: 'Abrir menú' },
  closeMenu: { en: 'Close menu', es: 'Cerrar menú' },
  navigation: { en: 'Main navigation', es: 'Navegación principal' },
  notFound: { en: 'Not Found', es: 'No encontrada' },
  bridgeMissing: { en: 'The Halvorn desktop bridge is not available', es: 'El puente con la aplicación de escritorio de Halvorn no está disponible' },
  roles: {
    admin: { en: 'admin', es: 'administrador' },
    teacher: { en: 'teacher', es: 'profesor' },
    student: { en: 'student', es: 'alumno' },
    parent: { en: 'parent', es: 'padre o madre' },
  },
  nav: {
    dashboard: { en: 'Dashboard', es: 'Panel' },
    myCourses: { en: 'My courses', es: 'Mis cursos' },
    courses: { en: 'Courses', es: 'Cursos' },
    gradebook: { en: 'Gradebook', es: 'Calificaciones' },
    quizzes: { en: 'Quizzes', es: 'Cuestionarios' },
    submissions: { en: 'Submissions', es: 'Entregas' },
    schedule: { en: 'Schedule', es: 'Horario' },
    announcements: { en: 'Announcements', es: 'Anuncios' },
    forums: { en: 'Forums', es: 'Foros' },
    hub: { en: 'Class Hub', es: 'Aula en vivo' },
    certificates: { en: 'Certificates', es: 'Certificados' },
    parent: { en: 'Parent', es: 'Padres' },
    users: { en: 'Users', es: 'Usuarios' },
    settings: { en: 'Settings', es: 'Ajustes' },
    sessions: { en: 'Sessions', es: 'Sesiones' },
    groups: { en: 'Groups', es: 'Grupos' },
    fees: { en: 'Cash book', es: 'Libro de caja' },
    help: { en: 'Help', es: 'Ayuda' },
  },
  tenancy: {
    activeSchool: { en: 'Active school', es: 'Escuela activa' },
  },
} satisfies TextTree;
