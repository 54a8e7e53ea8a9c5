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
    loading: { en: 'Loading...', es: 'Cargando...' },
    loadFailed: { en: 'Failed to load courses', es: 'No se pudieron cargar los cursos' },
    notGraded: { en: 'Not graded · max {max}', es: 'Sin calificar · máx. {max}' },
    noAssignments: { en: 'No assignments yet.', es: 'Aún no hay tareas.' },
    workPlaceholder: { en: 'Submit your work...', es: 'Entrega tu trabajo...' },
    workFor: { en: 'Your work for {title}', es: 'Tu trabajo para {title}' },
    attachFile: { en: 'Attach file (max 2 MB)', es: 'Adjuntar archivo (máx. 2 MB)' },
    submit: { en: 'Submit', es: 'Entregar' },
    submitting: { en: 'Submitting...', es: 'Entregando...' },
    submitted: { en: 'Submitted', es: 'Entregado' },
    handedInAt: { en: 'Handed in {time}', es: 'Entregado el {time}' },
    fileTooLarge: { en: 'File exceeds 2 MB limit', es: 'El archivo supera el límite de 2 MB' },
    fileUnreadable: { en: 'Could not read file', es: 'No se pudo leer el archivo' },
    submitFailed: { en: 'Submit failed', es: 'No se pudo entregar' },
    textbook: { en: 'OpenStax textbook', es: 'Libro de texto de OpenStax' },
    readOnline: { en: 'Read online', es: 'Leer en línea' },
    downloadPdf: { en: 'Download PDF', es: 'Descargar PDF' },
    readAloud: { en: 'Read aloud', es: 'Leer en voz alta' },
    handwritten: { en: 'Handwritten notes', es: 'Notas manuscritas' },
    noMaterials: { en: 'No materials yet.', es: 'Aún no hay materiales.' },
    caughtUp: { en: 'All caught up.', es: 'Todo al día.' },
  },
} satisfies TextTree;
