// The forums page.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const forumsTexts = {
  forums: {
    title: { en: 'Forums', es: 'Foros' },
    subtitle: { en: 'Course discussions visible to students on the class hub.', es: 'Debates del curso, visibles para los alumnos en el aula en vivo.' },
    course: { en: 'Course', es: 'Curso' },
    topicTitle: { en: 'Topic title', es: 'Título del tema' },
    firstPost: { en: 'First post', es: 'Primer mensaje' },
    createTopic: { en: 'Create topic', es: 'Crear tema' },
    topicLine: { en: '{title} ({count})', es: '{title} ({count})' },
    thread: { en: 'Thread', es: 'Hilo' },
    selectTopic: { en: 'Select a topic.', es: 'Elige un tema.' },
    reply: { en: 'Reply', es: 'Respuesta' },
    postReply: { en: 'Post reply', es: 'Publicar respuesta' },
    failed: { en: 'Failed', es: 'No se pudo guardar' },
    noCourses: { en: 'No courses yet.', es: 'Aún no hay cursos.' },
  },
} satisfies TextTree;
