// The password change of the shell ("change my password").
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const passwordTexts = {
  password: {
    change: { en: 'Change my password', es: 'Cambiar mi contraseña' },
    current: { en: 'Current password', es: 'Contraseña actual' },
    new: { en: 'New password', es: 'Contraseña nueva' },
    confirm: { en: 'Repeat new password', es: 'Repite la contraseña nueva' },
    save: { en: 'Change password', es: 'Cambiar contraseña' },
    cancel: { en: 'Cancel', es: 'Cancelar' },
    tooShort: { en: 'The password must be at least 6 characters.', es: 'La contraseña debe tener al menos 6 caracteres.' },
    mismatch: { en: 'The two new passwords differ.', es: 'Las dos contraseñas nuevas no coinciden.' },
    refused: {
      en: 'The password was not changed. Check the current password.',
      es: 'No se cambió la contraseña. Comprueba la contraseña actual.',
    },
    done: { en: 'Your password has been changed.', es: 'Tu contraseña se ha cambiado.' },
  },
} satisfies TextTree;
