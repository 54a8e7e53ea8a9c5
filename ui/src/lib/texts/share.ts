// The WhatsApp share dialog that several pages open.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const shareTexts = {
  share: {
    button: { en: 'WhatsApp', es: 'WhatsApp' },
    short: { en: 'Share', es: 'Compartir' },
    heading: { en: 'Share via WhatsApp', es: 'Compartir por WhatsApp' },
    close: { en: 'Close', es: 'Cerrar' },
    group: { en: 'Contact group', es: 'Grupo de contactos' },
    noGroups: {
      en: 'No contact groups yet. Create student or teacher groups on the Groups page.',
      es: 'Aún no hay grupos de contactos. Crea grupos de estudiantes o docentes en la página Grupos.',
    },
    preparing: { en: 'Preparing message…', es: 'Preparando el mensaje…' },
    preview: { en: 'Message preview', es: 'Vista previa del mensaje' },
    copy: { en: 'Copy for group chat', es: 'Copiar para el chat del grupo' },
    copied: { en: 'Copied!', es: '¡Copiado!' },
    sendApi: { en: 'Send via Business API', es: 'Enviar por la API de Business' },
    sendTemplate: { en: 'Send template reminder', es: 'Enviar recordatorio con plantilla' },
    sending: { en: 'Sending…', es: 'Enviando…' },
    schedule: { en: 'Schedule broadcast', es: 'Programar difusión' },
    scheduleText: { en: 'Schedule text send', es: 'Programar envío de texto' },
    scheduleTemplate: { en: 'Schedule template send', es: 'Programar envío con plantilla' },
    scheduling: { en: 'Scheduling…', es: 'Programando…' },
    template: { en: 'Template ', es: 'Plantilla ' },
    param: { en: 'Param {n}', es: 'Parámetro {n}' },
    missingPhone: { en: 'Missing phone: ', es: 'Falta el teléfono: ' },
    addNumbers: { en: ' — add numbers on Users.', es: ' — añade los números en Usuarios.' },
    sendTo: { en: 'Send to members', es: 'Enviar a los miembros' },
    open: { en: 'Open', es: 'Abrir' },
    noPhone: { en: 'No phone', es: 'Sin teléfono' },
    sent: { en: 'Sent {sent}, failed {failed}, skipped {skipped}.', es: 'Enviados {sent}, fallidos {failed}, omitidos {skipped}.' },
    templateSent: {
      en: 'Template sent {sent}, failed {failed}, skipped {skipped}.',
      es: 'Plantilla enviada {sent}, fallidos {failed}, omitidos {skipped}.',
    },
    scheduled: { en: 'Scheduled for {time}. View on Groups page.', es: 'Programado para el {time}. Consúltalo en la página Grupos.' },
    prepareFailed: { en: 'Failed to prepare share', es: 'No se pudo preparar el envío' },
    buildFailed: { en: 'Failed to build message', es: 'No se pudo crear el mensaje' },
    broadcastFailed: { en: 'Broadcast failed', es: 'La difusión falló' },
    templateFailed: { en: 'Template broadcast failed', es: 'La difusión con plantilla falló' },
    scheduleFailed: { en: 'Schedule failed', es: 'No se pudo programar' },
    timeForm: { en: 'yyyy-mm-dd hh:mm', es: 'dd/mm/aaaa hh:mm' },
    invalidTime: { en: 'Enter a valid time (yyyy-mm-dd hh:mm).', es: 'Introduce una hora válida (dd/mm/aaaa hh:mm).' },
  },
} satisfies TextTree;
