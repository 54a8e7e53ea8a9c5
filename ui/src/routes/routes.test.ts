// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { internalLinkTarget, navigate, currentPath } from '../lib/router';
import { findRoute, NAV_ITEMS, navItemsFor, ROUTES } from './routes';

describe('route table', () => {
  it('matches a path with or without one trailing slash, and nothing else', () => {
    const cases: Array<[string, string | undefined]> = [
      ['/', '/'],
      ['/courses', '/courses'],
      ['/courses/', '/courses'],
      ['/courses//', undefined],
      ['/Courses', undefined],
      ['/nosuch', undefined],
      ['/help/', '/help'],
      ['/login', '/login'],
    ];
    for (const [path, expected] of cases) expect(findRoute(path)?.path, path).toBe(expected);
  });

  it('has a route for every sidebar entry, and only sign-in and help are open to visitors', () => {
    expect(ROUTES).toHaveLength(19);
    for (const item of NAV_ITEMS) expect(findRoute(item.href), item.href).toBeDefined();
    expect(ROUTES.filter((r) => r.public).map((r) => r.path).sort()).toEqual(['/help', '/login']);
  });

  it('lists entries by role in the sidebar order', () => {
    expect(navItemsFor('student').map((i) => i.href)).toEqual(['/', '/my-courses', '/forums', '/help']);
    expect(navItemsFor('parent').map((i) => i.href)).toEqual(['/', '/parent', '/help']);
    expect(navItemsFor('teacher').map((i) => i.href)).not.toContain('/users');
    expect(navItemsFor('admin')).toHaveLength(17);
  });
});

describe('link interception', () => {
  afterEach(() => {
    document.body.innerHTML = '';
    history.replaceState(null, '', '/');
  });

  function clickOn(html: string, init: MouseEventInit = {}): string | null {
    document.body.innerHTML = html;
    const target = document.body.querySelector('[data-click]') ?? document.body.firstElementChild!;
    let result: string | null = 'not clicked';
    const listener = (event: MouseEvent) => {
      result = internalLinkTarget(event);
      // The test environment cannot follow links.
      event.preventDefault();
    };
    document.addEventListener('click', listener);
    target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
    document.removeEventListener('click', listener);
    return result;
  }

  it('takes over plain clicks on links inside the application only', () => {
    history.replaceState(null, '', '/help');
    const cases: Array<[string, MouseEventInit, string | null]> = [
      ['<a href="/courses">x</a>', {}, '/courses'],
      ['<a href="/courses?x=1#top"><span data-click>x</span></a>', {}, '/courses?x=1#top'],
      ['<a href="#download">x</a>', {}, null],
      ['<a href="/courses" target="_blank">x</a>', {}, null],
      ['<a href="/courses" download>x</a>', {}, null],
      ['<a href="/courses" rel="external">x</a>', {}, null],
      ['<a href="https://example.org/x">x</a>', {}, null],
      ['<a href="mailto:a@b.c">x</a>', {}, null],
      ['<a href="/courses">x</a>', { ctrlKey: true }, null],
      ['<a href="/courses">x</a>', { button: 1 }, null],
      ['<button>x</button>', {}, null],
    ];
    for (const [html, init, expected] of cases) expect(clickOn(html, init), html).toBe(expected);
  });

  it('navigate changes the address and the current path without reloading', () => {
    // The test environment has no layout to scroll.
    vi.spyOn(window, 'scrollTo').mockImplementation(() => undefined);
    const seen: string[] = [];
    const stop = currentPath.subscribe((p) => seen.push(p));
    const before = history.length;
    navigate('/courses/');
    navigate('/courses/');
    navigate('/login', { replace: true });
    stop();
    expect(location.pathname).toBe('/login');
    expect(history.length).toBe(before + 1);
    expect(seen.slice(-2)).toEqual(['/courses/', '/login']);
  });
});
