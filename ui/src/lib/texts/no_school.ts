// What every page says to a signed-in account that belongs to no school.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const noSchoolTexts = {
  noSchool: {
    title: { en: 'You are not in a school yet', es: 'Aún no estás en ninguna escuela' },
    body: {
      en: 'Your account belongs to no school, so there is nothing to show here yet. Ask an administrator to add you to a school.',
      es: 'Tu cuenta no pertenece a ninguna escuela, así que aquí aún no hay nada que mostrar. Pide a un administrador que te añada a una escuela.',
    },
  },
} satisfies TextTree;
