// The class hub page.
// Each text stands in English and Spanish side by side.
import type { TextTree } from './text_tree';

export const hubTexts = {
  hub: {
    title: { en: 'Class Hub', es: 'Aula en vivo' },
    subtitle: {
      en: 'Broadcast a local classroom on your Wi‑Fi. Students join from any browser.',
      es: 'Transmite una clase local por tu Wi‑Fi. Los estudiantes se unen desde cualquier navegador.',
    },
    startCard: { en: 'Start session', es: 'Iniciar sesión de clase' },
    course: { en: 'Course', es: 'Curso' },
    sessionTitle: { en: 'Session title (optional)', es: 'Título de la sesión (opcional)' },
    sessionTitlePlaceholder: { en: 'Period 3 — Lab day', es: 'Hora 3 — Día de laboratorio' },
    enableVideo: { en: 'Enable live video (Galene)', es: 'Activar vídeo en vivo (Galene)' },
    noVideo: {
      en: 'Live video cannot run on this computer: Galene is not installed and no video address is set in Settings.',
      es: 'El vídeo en vivo no puede funcionar en este equipo: Galene no está instalado y no hay ninguna dirección de vídeo en Ajustes.',
    },
    videoNotStarted: {
      en: 'Live video was asked for but did not start: this class runs without video.',
      es: 'Se pidió vídeo en vivo, pero no se inició: esta clase funciona sin vídeo.',
    },
    start: { en: 'Start class hub', es: 'Iniciar aula en vivo' },
    stop: { en: 'Stop', es: 'Detener' },
    statusCard: { en: 'Live status', es: 'Estado en vivo' },
    loading: { en: 'Loading...', es: 'Cargando...' },
    idle: {
      en: 'No active class hub. Start a session to generate a PIN and join URL.',
      es: 'No hay un aula en vivo activa. Inicia una sesión para generar un PIN y un enlace de acceso.',
    },
    pin: { en: 'PIN: ', es: 'PIN: ' },
    pinRenewed: {
      en: 'The PIN has changed: too many wrong PINs were tried. Give students the new one above.',
      es: 'El PIN ha cambiado: se probaron demasiados PIN incorrectos. Da a los estudiantes el nuevo que aparece arriba.',
    },
    joined: { en: 'Students joined: ', es: 'Estudiantes conectados: ' },
    checkIns: { en: 'Checked in', es: 'Registrados' },
    notOnCourseList: { en: 'Not on the course list', es: 'No está en la lista del curso' },
    notOnCourseListHint: {
      en: 'Work handed in under a name that is not on the course list does not reach the gradebook.',
      es: 'El trabajo entregado con un nombre que no está en la lista del curso no llega al libro de calificaciones.',
    },
    joinUrl: { en: 'Join URL:', es: 'Enlace de acceso:' },
    videoUrl: { en: 'Video URL:', es: 'Enlace de vídeo:' },
    sameWifi: {
      en: 'Make sure student devices are on the same Wi‑Fi network as this computer ({local_ip}).',
      es: 'Asegúrate de que los dispositivos de los estudiantes estén en la misma red Wi‑Fi que este equipo ({local_ip}).',
    },
    noAddress: {
      en: 'No network address was found on this computer, so students cannot join yet. Connect it to the classroom Wi‑Fi or network (or set a public address in Settings): the join URL appears here once it has one.',
      es: 'No se encontró ninguna dirección de red en este equipo, así que los estudiantes aún no pueden unirse. Conéctalo a la red Wi‑Fi o a la red del aula (o indica una dirección pública en Ajustes): el enlace de acceso aparecerá aquí en cuanto tenga una.',
    },
    exportCsv: { en: 'Export attendance CSV', es: 'Exportar asistencia (CSV)' },
    share: { en: 'Share join link', es: 'Compartir enlace de acceso' },
    pollCard: { en: 'Live poll', es: 'Encuesta en vivo' },
    question: { en: 'Question', es: 'Pregunta' },
    questionPlaceholder: { en: "Do you understand today's topic?", es: '¿Entiendes el tema de hoy?' },
    optionA: { en: 'Option A', es: 'Opción A' },
    optionB: { en: 'Option B', es: 'Opción B' },
    optionC: { en: 'Option C', es: 'Opción C' },
    launch: { en: 'Launch poll', es: 'Lanzar encuesta' },
    resultsCard: { en: 'Poll results', es: 'Resultados de la encuesta' },
    votes: { en: '{total} votes · {status}', es: '{total} votos · {status}' },
    votesOne: { en: '{total} vote · {status}', es: '{total} voto · {status}' },
    open: { en: 'open', es: 'abierta' },
    closed: { en: 'closed', es: 'cerrada' },
    closePoll: { en: 'Close poll', es: 'Cerrar encuesta' },
    noPoll: {
      en: 'No active poll. Launch one to gather live responses from students.',
      es: 'No hay una encuesta activa. Lanza una para recoger respuestas de los estudiantes en vivo.',
    },
    loadFailed: { en: 'Failed to load class hub', es: 'No se pudo cargar el aula en vivo' },
    startFailed: { en: 'Failed to start class hub', es: 'No se pudo iniciar el aula en vivo' },
    stopFailed: { en: 'Failed to stop class hub', es: 'No se pudo detener el aula en vivo' },
    exportFailed: { en: 'Failed to export attendance', es: 'No se pudo exportar la asistencia' },
    launchFailed: { en: 'Failed to launch poll', es: 'No se pudo lanzar la encuesta' },
  },
} satisfies TextTree;
