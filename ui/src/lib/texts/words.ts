// The words for values the core sends (a message's status, a group's kind),
// shown in the interface's language. A value without a word here is shown
// as the core sent it.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const wordsTexts = {
  words: {
    statuses: {
      pending: { en: 'pending', es: 'pendiente' },
      sent: { en: 'sent', es: 'enviado' },
      delivered: { en: 'delivered', es: 'entregado' },
      read: { en: 'read', es: 'leído' },
      failed: { en: 'failed', es: 'fallido' },
      skipped: { en: 'skipped', es: 'omitido' },
      routed: { en: 'routed', es: 'encaminado' },
      ignored: { en: 'ignored', es: 'ignorado' },
      cancelled: { en: 'cancelled', es: 'cancelado' },
      active: { en: 'active', es: 'activo' },
      manual: { en: 'manual', es: 'manual' },
    },
    kinds: {
      announcement: { en: 'announcement', es: 'anuncio' },
      task: { en: 'task', es: 'tarea' },
      assignment: { en: 'assignment', es: 'tarea' },
      hub: { en: 'hub', es: 'aula en vivo' },
      text: { en: 'text', es: 'texto' },
      template: { en: 'template', es: 'plantilla' },
      template_assignment: { en: 'template_assignment', es: 'plantilla de tarea' },
      template_group_invite: { en: 'template_group_invite', es: 'plantilla de invitación' },
      students: { en: 'students', es: 'alumnos' },
      teachers: { en: 'teachers', es: 'profesores' },
      custom: { en: 'custom', es: 'personalizado' },
      income: { en: 'income', es: 'ingreso' },
      expense: { en: 'expense', es: 'gasto' },
    },
    platforms: {
      android: { en: 'android', es: 'Android' },
      ios: { en: 'ios', es: 'iOS' },
    },
  },
} satisfies TextTree;
