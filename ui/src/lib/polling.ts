// Repeated refreshes of a page that watches something live. A refresh runs
// only while the document is shown: a hidden window (minimised, another tab)
// asks nothing, and showing it again refreshes at once and resumes the beat.

/**
 * Runs `tick` every `everyMs` milliseconds while the document is visible.
 * Returns the function that stops it for good (call it when the page is left).
 */
export function pollWhileVisible(tick: () => void, everyMs: number): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  const start = () => {
    if (timer === null) timer = setInterval(tick, everyMs);
  };
  const pause = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const onVisibility = () => {
    if (document.hidden) {
      pause();
    } else if (timer === null) {
      tick();
      start();
    }
  };
  document.addEventListener('visibilitychange', onVisibility);
  if (!document.hidden) start();
  return () => {
    document.removeEventListener('visibilitychange', onVisibility);
    pause();
  };
}
