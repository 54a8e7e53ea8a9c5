// Files the pages save for the user, on every page alike.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const filesTexts = {
  files: {
    dialogTitle: { en: 'Save file', es: 'Guardar archivo' },
    save: { en: 'Save', es: 'Guardar' },
    cancel: { en: 'Cancel', es: 'Cancelar' },
    savedTo: { en: 'Saved to {path}', es: 'Guardado en {path}' },
    saveFailed: { en: 'Could not save the file: {reason}', es: 'No se pudo guardar el archivo: {reason}' },
  },
} satisfies TextTree;
