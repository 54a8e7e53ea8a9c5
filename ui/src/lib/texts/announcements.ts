// The announcements page.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const announcementsTexts = {
  announcements: {
    title: { en: 'Announcements', es: 'Anuncios' },
    subtitle: { en: 'Broadcast updates to a course or the whole school.', es: 'Envía novedades a un curso o a toda la escuela.' },
    course: { en: 'Course (optional)', es: 'Curso (opcional)' },
    allCourses: { en: 'All courses', es: 'Todos los cursos' },
    postTitle: { en: 'Title', es: 'Título' },
    body: { en: 'Body', es: 'Texto' },
    post: { en: 'Post announcement', es: 'Publicar anuncio' },
    failed: { en: 'Failed to post', es: 'No se pudo publicar' },
    none: { en: 'No announcements yet.', es: 'Aún no hay anuncios.' },
  },
} satisfies TextTree;
