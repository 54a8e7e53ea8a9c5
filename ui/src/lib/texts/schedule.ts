// The schedule page.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const scheduleTexts = {
  schedule: {
    title: { en: 'Schedule', es: 'Horario' },
    subtitle: {
      en: 'Weekly timetable for courses — rooms, periods, and session titles.',
      es: 'Horario semanal de los cursos — aulas, periodos y títulos de sesión.',
    },
    filter: { en: 'Filter', es: 'Filtro' },
    course: { en: 'Course', es: 'Curso' },
    allCourses: { en: 'All courses', es: 'Todos los cursos' },
    addSlot: { en: 'Add slot', es: 'Añadir franja' },
    day: { en: 'Day', es: 'Día' },
    start: { en: 'Start', es: 'Inicio' },
    end: { en: 'End', es: 'Fin' },
    room: { en: 'Room', es: 'Aula' },
    roomPlaceholder: { en: 'Lab 101', es: 'Lab 101' },
    slotTitle: { en: 'Title', es: 'Título' },
    titlePlaceholder: { en: 'Morning lab', es: 'Laboratorio de mañana' },
    add: { en: 'Add to schedule', es: 'Añadir al horario' },
    remove: { en: 'Remove', es: 'Quitar' },
    failed: { en: 'Failed to add slot', es: 'No se pudo añadir la franja' },
    empty: { en: 'No sessions', es: 'Sin sesiones' },
  },
  days: {
    mon: { en: 'Monday', es: 'Lunes' },
    tue: { en: 'Tuesday', es: 'Martes' },
    wed: { en: 'Wednesday', es: 'Miércoles' },
    thu: { en: 'Thursday', es: 'Jueves' },
    fri: { en: 'Friday', es: 'Viernes' },
    sat: { en: 'Saturday', es: 'Sábado' },
    sun: { en: 'Sunday', es: 'Domingo' },
  },
} satisfies TextTree;
