// The help and set-up guide page.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const helpTexts = {
  help: {
    title: { en: 'Help & setup guide', es: 'Ayuda y guía de instalación' },
    backToSignIn: { en: '← Sign in', es: '← Iniciar sesión' },
    subtitle: {
      en: 'Install Halvorn locally, connect your domain, sync data, and configure WhatsApp.',
      es: 'Instala Halvorn localmente, conecta tu dominio, sincroniza datos y configura WhatsApp.',
    },
    toc: {
      download: { en: 'Download', es: 'Descarga' },
      local: { en: 'Local setup', es: 'Uso local' },
      domain: { en: 'Domain', es: 'Dominio' },
      sync: { en: 'Sync', es: 'Sincronización' },
      hub: { en: 'Class Hub', es: 'Aula en vivo' },
      whatsapp: { en: 'WhatsApp', es: 'WhatsApp' },
      security: { en: 'Security', es: 'Seguridad' },
    },
    download: {
      title: { en: 'Download Halvorn (Windows)', es: 'Descargar Halvorn (Windows)' },
      body: {
        en: 'Install the desktop app on your admin PC. SQLite is built in — no separate database server.',
        es: 'Instala la aplicación de escritorio en la PC de administración. SQLite viene incluido: no hace falta un servidor de base de datos aparte.',
      },
      web: { en: 'Open web download page', es: 'Abrir la página de descarga' },
      direct: { en: 'Download installer (.exe)', es: 'Descargar instalador (.exe)' },
      build: {
        en: 'You can also build Halvorn from source. You need Node.js 18 or newer, CMake 3.25 or newer, Ninja and a C++20 compiler (GCC 12 or newer).',
        es: 'También puedes compilar Halvorn desde el código fuente. Necesitas Node.js 18 o posterior, CMake 3.25 o posterior, Ninja y un compilador de C++20 (GCC 12 o posterior).',
      },
      output: {
        en: 'The build leaves the installer in the folder build/release/bundle:',
        es: 'La compilación deja el instalador en la carpeta build/release/bundle:',
      },
    },
    local: {
      title: { en: 'Local setup (no domain)', es: 'Uso local (sin dominio)' },
      step1: {
        en: 'Sign in and change all demo passwords under Users.',
        es: 'Inicia sesión y cambia todas las contraseñas de demostración en Usuarios.',
      },
      step2: {
        en: 'Create courses, enroll students, add assignments and materials.',
        es: 'Crea cursos, inscribe estudiantes y añade tareas y materiales.',
      },
      step3: {
        en: 'Start Class Hub for live sessions — share the join URL with students.',
        es: 'Inicia el Aula en vivo para las clases y comparte la URL de acceso con los estudiantes.',
      },
      step4: {
        en: 'Export backups regularly under Settings → Backup & restore.',
        es: 'Exporta copias de seguridad con regularidad en Ajustes → Copia de seguridad y restauración.',
      },
      step5: {
        en: 'All data is stored in a local SQLite file on this computer.',
        es: 'Todos los datos se guardan en un archivo SQLite local en esta computadora.',
      },
    },
    demo: {
      role: { en: 'Role', es: 'Rol' },
      email: { en: 'Email', es: 'Correo' },
      password: { en: 'Password', es: 'Contraseña' },
    },
    domain: {
      title: { en: 'Public domain (school.example.org)', es: 'Dominio público (school.example.org)' },
      webhookUrl: { en: 'WhatsApp webhook:', es: 'Webhook de WhatsApp:' },
      hubUrl: { en: 'Class Hub:', es: 'Aula en vivo:' },
      body: {
        en: 'Use a VPS + reverse proxy so students, sync, and WhatsApp webhooks reach Halvorn over HTTPS.',
        es: 'Usa un VPS y un proxy inverso para que estudiantes, sincronización y webhooks de WhatsApp lleguen a Halvorn por HTTPS.',
      },
      step1: {
        en: 'DNS: at your registrar (for example Namecheap), add an A record for school.example.org pointing at your server\'s address at your hosting provider (for example Hetzner), such as 203.0.113.10.',
        es: 'DNS: en tu registrador (por ejemplo Namecheap), crea un registro A para school.example.org que apunte a la dirección de tu servidor en tu proveedor de alojamiento (por ejemplo Hetzner), como 203.0.113.10.',
      },
      step2: {
        en: 'Settings → LAN peer sync → Public base URL = https://your-domain (hub path /hub).',
        es: 'Ajustes → Sincronización en red local → URL base pública = https://tu-dominio (ruta del aula /hub).',
      },
      step3: { en: 'On the server: nginx + certbot for HTTPS.', es: 'En el servidor: nginx + certbot para HTTPS.' },
      configured: { en: 'Your public URL:', es: 'Tu URL pública:' },
      notConfigured: {
        en: 'Public URL not set yet — configure in Settings → LAN peer sync.',
        es: 'La URL pública aún no está configurada: hazlo en Ajustes → Sincronización en red local.',
      },
    },
    sync: {
      title: { en: 'LAN / server sync', es: 'Sincronización en red local / servidor' },
      body: {
        en: 'Keep the same database on your PC and your public server.',
        es: 'Mantén la misma base de datos en tu PC y en tu servidor público.',
      },
      item1: {
        en: 'Start sync server (desktop or Linux halvorn-server service).',
        es: 'Inicia el servidor de sincronización (en el escritorio o con el servicio halvorn-server de Linux).',
      },
      item2: {
        en: 'Use the same sync token on both machines.',
        es: 'Usa el mismo token de sincronización en ambas máquinas.',
      },
      item3: {
        en: 'Push or pull via Settings using https://your-domain/api/sync/ and the x-sync-token header.',
        es: 'Envía o trae datos desde Ajustes usando https://tu-dominio/api/sync/ y la cabecera x-sync-token.',
      },
      status: { en: 'Sync server', es: 'Servidor de sincronización' },
      running: { en: 'running', es: 'en marcha' },
      stopped: { en: 'stopped', es: 'detenido' },
    },
    hub: {
      title: { en: 'Class Hub', es: 'Aula en vivo' },
      body: {
        en: 'Live student portal for materials, quizzes, polls, and submissions during class.',
        es: 'Portal en vivo para estudiantes con materiales, cuestionarios, encuestas y entregas durante la clase.',
      },
      step1: { en: 'Open Class Hub → select course → Start hub.', es: 'Abre Aula en vivo → elige el curso → Iniciar.' },
      step2: {
        en: 'Share the join URL (uses your public domain when configured).',
        es: 'Comparte la URL de acceso (usa tu dominio público cuando está configurado).',
      },
      step3: {
        en: 'Students enter the session PIN shown on the Hub page.',
        es: 'Los estudiantes escriben el PIN de la sesión que muestra la página del aula.',
      },
    },
    whatsapp: {
      title: { en: 'WhatsApp Business API', es: 'API de WhatsApp Business' },
      body: {
        en: 'Optional automated messaging to opted-in group members.',
        es: 'Mensajes automáticos opcionales para los miembros de grupos que hayan dado su consentimiento.',
      },
      step1: {
        en: 'Settings → WhatsApp Business API — enter Meta credentials and webhook verify token.',
        es: 'Ajustes → API de WhatsApp Business: introduce las credenciales de Meta y el token de verificación del webhook.',
      },
      step2: {
        en: 'Paste the webhook URL from Settings into the Meta developer dashboard.',
        es: 'Pega la URL del webhook de Ajustes en el panel de desarrolladores de Meta.',
      },
      step3: {
        en: 'Subscribe to group and message webhook fields.',
        es: 'Suscríbete a los campos de webhook de grupos y mensajes.',
      },
      step4: {
        en: 'Groups page — manage consent, native groups, and delivery log.',
        es: 'Página Grupos: gestiona consentimientos, grupos nativos y el registro de entregas.',
      },
    },
    security: {
      title: { en: 'Before going live', es: 'Antes de publicar' },
      item1: {
        en: 'Change all default demo passwords immediately.',
        es: 'Cambia de inmediato todas las contraseñas de demostración.',
      },
      item2: {
        en: 'Use a strong sync token; it protects backup import/export.',
        es: 'Usa un token de sincronización robusto; protege la importación y exportación de copias.',
      },
      item3: {
        en: 'Only expose Hub and API routes via HTTPS — admin UI stays on the desktop app.',
        es: 'Expón solo las rutas del aula y de la API por HTTPS; la administración se queda en la aplicación de escritorio.',
      },
    },
  },
} satisfies TextTree;
