// The certificates page.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const certificatesTexts = {
  certificates: {
    title: { en: 'Certificates', es: 'Certificados' },
    subtitle: { en: 'Issue completion certificates for enrolled students.', es: 'Emite certificados de finalización para los alumnos inscritos.' },
    course: { en: 'Course', es: 'Curso' },
    student: { en: 'Student', es: 'Alumno' },
    selectStudent: { en: 'Select student', es: 'Elige un alumno' },
    issue: { en: 'Issue certificate', es: 'Emitir certificado' },
    failed: { en: 'Failed to issue certificate', es: 'No se pudo emitir el certificado' },
    issued: { en: 'Issued', es: 'Emitido' },
    view: { en: 'View', es: 'Ver' },
    close: { en: 'Close', es: 'Cerrar' },
    frameTitle: { en: 'Certificate of {student}', es: 'Certificado de {student}' },
    none: { en: 'No certificates issued yet.', es: 'Aún no se han emitido certificados.' },
  },
} satisfies TextTree;
