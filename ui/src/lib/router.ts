// A small client-side router over the History API: the current path as a
// store, navigation without reloading the document, and interception of
// clicks on links that stay inside the application.
import { writable, type Readable } from 'svelte/store';

function locationPath(): string {
  return typeof location === 'undefined' ? '/' : location.pathname;
}

const path = writable(locationPath());

/** The current path, exactly as the address bar holds it. */
export const currentPath: Readable<string> = { subscribe: path.subscribe };

/** The path a route is matched by: one trailing slash does not count. */
export function routePath(p: string): string {
  return p.length > 1 && p.endsWith('/') ? p.slice(0, -1) : p;
}

export function navigate(to: string, options: { replace?: boolean } = {}): void {
  const target = new URL(to, location.href);
  const href = target.pathname + target.search + target.hash;
  if (href !== location.pathname + location.search + location.hash) {
    if (options.replace) history.replaceState(null, '', href);
    else history.pushState(null, '', href);
  }
  path.set(target.pathname);
  if (!target.hash) window.scrollTo(0, 0);
}

/** The in-application path a click on this link goes to, or null when the browser should handle it. */
export function internalLinkTarget(event: MouseEvent): string | null {
  if (event.defaultPrevented || event.button !== 0) return null;
  if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return null;
  const anchor = (event.target as Element | null)?.closest?.('a[href]');
  if (!(anchor instanceof HTMLAnchorElement)) return null;
  const target = anchor.getAttribute('target');
  if ((target && target !== '_self') || anchor.hasAttribute('download')) return null;
  if (anchor.relList.contains('external')) return null;
  const url = new URL(anchor.href, location.href);
  // Custom URI schemes have opaque origins, so compare scheme and host instead.
  if (url.protocol !== location.protocol || url.host !== location.host) return null;
  // A jump to an anchor of the same page is the browser's own business.
  if (url.hash && url.pathname === location.pathname && url.search === location.search) return null;
  return url.pathname + url.search + url.hash;
}

/**
 * Starts following the address bar and the page's links. `onHoverLink` is
 * told the path of an internal link under the pointer, so its page can be
 * loaded before the click. Returns the function that stops it all.
 */
export function startRouter(onHoverLink?: (path: string) => void): () => void {
  const onPopState = () => path.set(locationPath());
  const onClick = (event: MouseEvent) => {
    const to = internalLinkTarget(event);
    if (to === null) return;
    event.preventDefault();
    navigate(to);
  };
  const onMouseOver = (event: MouseEvent) => {
    const anchor = (event.target as Element | null)?.closest?.('a[href]');
    if (!(anchor instanceof HTMLAnchorElement) || !onHoverLink) return;
    const url = new URL(anchor.href, location.href);
    if (url.protocol === location.protocol && url.host === location.host) onHoverLink(url.pathname);
  };
  window.addEventListener('popstate', onPopState);
  document.addEventListener('click', onClick);
  document.addEventListener('mouseover', onMouseOver);
  path.set(locationPath());
  return () => {
    window.removeEventListener('popstate', onPopState);
    document.removeEventListener('click', onClick);
    document.removeEventListener('mouseover', onMouseOver);
  };
}
