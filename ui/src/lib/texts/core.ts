// The fixed texts the core answers with when something worked (a push, a
// connection test, the video room's state). A page shows the one that the
// answer stands for, known by which command succeeded and the state it
// reports; an answer whose text says more than a fixed one (a failure's
// reason, a count) stays as the core wrote it. Each text stands in English,
// as the core writes it, and in Spanish side by side.
import type { TextTree } from './text_tree';

export const coreTexts = {
  core: {
    cloudPushed: { en: 'Backup pushed to cloud endpoint', es: 'Copia enviada al punto de la nube' },
    peerPushed: { en: 'Pushed full backup to peer', es: 'Copia completa enviada al otro equipo' },
    peerPulled: { en: 'Pulled full backup from peer', es: 'Copia completa traída del otro equipo' },
    testEmailSent: { en: 'Test email sent', es: 'Correo de prueba enviado' },
    digestSent: { en: 'Digest email sent', es: 'Resumen enviado por correo' },
    invoiceNinjaConnected: { en: 'Connected to Invoice Ninja', es: 'Conectado a Invoice Ninja' },
    whatsappConnected: { en: 'Connected to WhatsApp Business API', es: 'Conectado a la API de WhatsApp Business' },
    nativeCreated: { en: 'Native WhatsApp group created.', es: 'Grupo nativo de WhatsApp creado.' },
    nativeCreatedWithoutLink: {
      en: 'Group created. Invite link will arrive via webhook, or use Refresh link.',
      es: 'Grupo creado. El enlace de invitación llegará por el webhook; también puedes actualizar el enlace.',
    },
    inviteRefreshed: { en: 'Invite link refreshed.', es: 'Enlace de invitación actualizado.' },
    galeneMissing: {
      en: 'Install Galene with scripts/install-galene.ps1 for live video.',
      es: 'Instala Galene con scripts/install-galene.ps1 para tener video en vivo.',
    },
    galeneLive: { en: 'Galene video room is live.', es: 'La sala de video de Galene está en marcha.' },
    galeneStopped: { en: 'Galene installed but not running.', es: 'Galene está instalado, pero no en marcha.' },
  },
} satisfies TextTree;
