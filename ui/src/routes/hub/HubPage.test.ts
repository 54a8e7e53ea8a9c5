// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge, type Handler } from '../../lib/testing/fake_bridge';
import { setLocale } from '../../lib/i18n.svelte';
import type { HubStatus } from '../../lib/types';
import HubPage from './HubPage.svelte';
import { pollOptions } from './hub';

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
  vi.restoreAllMocks();
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
});

const IDLE = { running: false, port: 8765, local_ip: null, join_url: null, session_id: null, course_title: null, pin: null, video_url: null, video_running: false, pin_renewed: false };
const LIVE = {
  ...IDLE,
  running: true,
  local_ip: '192.168.1.20',
  join_url: 'http://192.168.1.20:8765/student',
  session_id: 's1',
  course_title: 'Algebra',
  pin: '042917',
};

function poll(status: 'open' | 'closed', counts: number[]) {
  return {
    poll: { id: 'p1', session_id: 's1', question: 'Ready?', options: ['Yes', 'No'], status, created_at: '' },
    vote_counts: counts,
    total_votes: counts.reduce((a, b) => a + b, 0),
  };
}

function hubBridge(overrides: Record<string, Handler> = {}) {
  let status: HubStatus = IDLE;
  return installBridge({
    list_courses: () => [
      { id: 'c1', code: 'ALG', title: 'Algebra' },
      { id: 'c2', code: 'BIO', title: 'Biology' },
    ],
    get_hub_status: () => status,
    start_class_hub: () => (status = LIVE),
    stop_class_hub: () => (status = IDLE),
    get_attendance_count: () => 3,
    list_hub_check_ins: () => [],
    get_active_session_poll: () => null,
    get_video_status: () => ({ running: false, port: 8443, room: 'classroom', url: null, galene_installed: true, message: '', class_video_available: true }),
    ...overrides,
  });
}

const text = () => document.body.textContent!.replace(/\s+/g, ' ');
const buttonNamed = (name: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent!.trim() === name);
function type(field: HTMLInputElement, value: string) {
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('class hub page', () => {
  it('keeps of the poll options those not blank, as typed', () => {
    expect(pollOptions(['Yes ', ' No', ''])).toEqual(['Yes ', ' No']);
    expect(pollOptions(['A', '   ', 'C'])).toEqual(['A', 'C']);
  });

  it('starts a session without a title, shows it live, runs a poll and stops', async () => {
    // The poll timer asks for the open poll every two seconds, so the fake
    // keeps one as the hub does: a slow run must see the same page.
    let open: ReturnType<typeof poll> | null = null;
    const calls = hubBridge({
      create_session_poll: () => (open = poll('open', [0, 0])),
      close_session_poll: () => {
        open = null;
        return poll('closed', [2, 1]);
      },
      get_active_session_poll: () => open,
    });
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(text()).toContain('No active class hub. Start a session to generate a PIN and join URL.'));
    expect(document.querySelector<HTMLSelectElement>('select')!.value).toBe('c1');
    expect([...document.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['ALG — Algebra', 'BIO — Biology']);
    expect(text()).not.toContain('Live poll');

    document.querySelector('form')!.requestSubmit();
    await eventually(() => expect(text()).toContain('Students joined: 3'));
    expect(calls.find((c) => c.command === 'start_class_hub')!.args).toEqual({ input: { course_id: 'c1', enable_video: true } });
    expect(text()).toContain('Live video was asked for but did not start');
    expect(text()).toContain('PIN: 042917');
    expect(text()).toContain('Join URL: http://192.168.1.20:8765/student');
    expect(buttonNamed('Share join link')).toBeDefined();
    expect(text()).not.toContain('Video URL:');
    expect(text()).toContain('Make sure student devices are on the same Wi‑Fi network as this computer (192.168.1.20).');
    expect(document.querySelector('.hub-live')).not.toBeNull();
    expect(buttonNamed('Start class hub')!.disabled).toBe(true);
    expect(text()).toContain('No active poll. Launch one to gather live responses from students.');

    const pollForm = document.querySelectorAll('form')[1];
    const [question, a, b, c] = [...pollForm.querySelectorAll('input')];
    type(question, 'Ready?');
    type(a, 'Yes');
    type(b, 'No');
    type(c, '   ');
    pollForm.requestSubmit();
    await eventually(() => expect(text()).toContain('0 votes · open'));
    expect(calls.find((c) => c.command === 'create_session_poll')!.args).toEqual({
      input: { session_id: 's1', question: 'Ready?', options: ['Yes', 'No'] },
    });
    expect([question, a, b, c].map((field) => field.value)).toEqual(['', '', '', '']);

    // A closed poll shows only until the next refresh finds no open one:
    // hidden, the page asks nothing while the final counts are read.
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
    buttonNamed('Close poll')!.click();
    await eventually(() => expect(text()).toContain('3 votes · closed'));
    expect([...document.querySelectorAll('.results li')].map((li) => li.textContent)).toEqual(['Yes: 2', 'No: 1']);
    expect(buttonNamed('Close poll')).toBeUndefined();

    buttonNamed('Stop')!.click();
    await eventually(() => expect(text()).toContain('No active class hub.'));
    expect(text()).not.toContain('Poll results');
    expect(buttonNamed('Start class hub')!.disabled).toBe(false);
  });

  it('ticks live video only where a class would get some, and says when a start that asked for it got none', async () => {
    const unavailable = { running: false, port: 8443, room: 'classroom', url: null, galene_installed: false, message: '', class_video_available: false };
    const calls = hubBridge({ get_video_status: () => unavailable, start_class_hub: () => LIVE });
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(text()).toContain('Live video cannot run on this computer'));
    const box = document.querySelector<HTMLInputElement>('input[type=checkbox]')!;
    expect(box.checked).toBe(false);
    expect(box.disabled).toBe(true);
    expect(box.getAttribute('aria-describedby')).toBe('hub-no-video');
    document.querySelector('form')!.requestSubmit();
    await eventually(() => expect(text()).toContain('PIN: 042917'));
    expect(calls.find((c) => c.command === 'start_class_hub')!.args).toEqual({ input: { course_id: 'c1', enable_video: false } });
    expect(text()).not.toContain('did not start');
    unmount(page);

    // Offered and asked for, but the start brought no video address.
    hubBridge({ start_class_hub: () => LIVE });
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(document.querySelector<HTMLInputElement>('input[type=checkbox]')!.checked).toBe(true));
    expect(text()).not.toContain('Live video cannot run');
    document.querySelector('form')!.requestSubmit();
    await eventually(() => expect(text()).toContain('Live video was asked for but did not start: this class runs without video.'));
    unmount(page);

    // With a video address the line is the address.
    hubBridge({ start_class_hub: () => ({ ...LIVE, video_url: 'https://video.example/room', video_running: true }) });
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(document.querySelector<HTMLInputElement>('input[type=checkbox]')!.checked).toBe(true));
    document.querySelector('form')!.requestSubmit();
    await eventually(() => expect(text()).toContain('Video URL: https://video.example/room'));
    expect(text()).not.toContain('did not start');
  });

  it('marks the check-ins that are on no course list', async () => {
    hubBridge({
      get_hub_status: () => LIVE,
      list_hub_check_ins: () => [
        { student_name: 'Demo Student', joined_at: '2026-03-02T09:00:00+00:00', on_course_list: true },
        { student_name: 'Demo Studnet', joined_at: '2026-03-02T09:01:00+00:00', on_course_list: false },
      ],
    });
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(document.querySelectorAll('.check-ins li')).toHaveLength(2));
    const items = [...document.querySelectorAll('.check-ins li')].map((li) => li.textContent!.replace(/\s+/g, ' ').trim());
    expect(items).toEqual(['Demo Student', 'Demo Studnet Not on the course list']);
    expect(text()).toContain('Work handed in under a name that is not on the course list does not reach the gradebook.');
  });

  it('says why when the hub has replaced the PIN, in the interface language', async () => {
    let status: HubStatus = LIVE;
    hubBridge({ get_hub_status: () => status });
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(text()).toContain('PIN: 042917'));
    expect(document.querySelector('.renewed')).toBeNull();

    status = { ...LIVE, pin: '318204', pin_renewed: true };
    unmount(page);
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(text()).toContain('PIN: 318204'));
    expect(document.querySelector('.renewed')?.textContent).toBe(
      'The PIN has changed: too many wrong PINs were tried. Give students the new one above.',
    );

    unmount(page);
    setLocale('es');
    try {
      page = mount(HubPage, { target: document.body });
      await eventually(() => expect(text()).toContain('PIN: 318204'));
      expect(document.querySelector('.renewed')?.textContent).toBe(
        'El PIN ha cambiado: se probaron demasiados PIN incorrectos. Da a los estudiantes el nuevo que aparece arriba.',
      );
    } finally {
      setLocale('en');
    }
  });

  it('says, in the interface language, that no network address was found while a live hub has no join URL', async () => {
    let status: HubStatus = { ...LIVE, local_ip: null, join_url: null };
    hubBridge({ get_hub_status: () => status });
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(text()).toContain('PIN: 042917'));
    expect(document.querySelector('.no-address')?.textContent).toBe(
      'No network address was found on this computer, so students cannot join yet. Connect it to the classroom Wi‑Fi or network (or set a public address in Settings): the join URL appears here once it has one.',
    );
    expect(buttonNamed('Share join link')).toBeUndefined();
    expect(text()).not.toContain('Join URL:');

    // A public address is a join URL without a network address.
    status = { ...LIVE, local_ip: null, join_url: 'https://school.example.org/hub/student' };
    unmount(page);
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(text()).toContain('https://school.example.org/hub/student'));
    expect(document.querySelector('.no-address')).toBeNull();

    unmount(page);
    status = { ...LIVE, local_ip: null, join_url: null };
    setLocale('es');
    try {
      page = mount(HubPage, { target: document.body });
      await eventually(() => expect(text()).toContain('PIN: 042917'));
      expect(document.querySelector('.no-address')?.textContent).toBe(
        'No se encontró ninguna dirección de red en este equipo, así que los estudiantes aún no pueden unirse. Conéctalo a la red Wi‑Fi o a la red del aula (o indica una dirección pública en Ajustes): el enlace de acceso aparecerá aquí en cuanto tenga una.',
      );
    } finally {
      setLocale('en');
    }
  });

  it('answers a refusal with the fixed text and a failed load with "Loading..." kept', async () => {
    hubBridge({
      list_courses: () => {
        throw 'Not authenticated';
      },
    });
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Failed to load class hub'));
    expect(text()).toContain('Loading...');
    unmount(page);

    hubBridge({
      start_class_hub: () => {
        throw 'Course not found';
      },
    });
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(text()).toContain('No active class hub.'));
    document.querySelector('form')!.requestSubmit();
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Failed to start class hub'));
  });

  it('does nothing on start without a course', async () => {
    const calls = hubBridge({ list_courses: () => [] });
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(text()).toContain('No active class hub.'));
    document.querySelector('form')!.requestSubmit();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(calls.some((c) => c.command === 'start_class_hub')).toBe(false);
  });

  it('stops asking while hidden, asks at once when shown again, and stops for good when left', async () => {
    const live = new Set<unknown>();
    const realSet = globalThis.setInterval;
    const realClear = globalThis.clearInterval;
    vi.spyOn(globalThis, 'setInterval').mockImplementation(((fn: () => void, ms: number) => {
      const id = realSet(fn, ms);
      live.add(id);
      return id;
    }) as typeof setInterval);
    vi.spyOn(globalThis, 'clearInterval').mockImplementation(((id: ReturnType<typeof setInterval>) => {
      live.delete(id);
      realClear(id);
    }) as typeof clearInterval);

    const calls = hubBridge();
    page = mount(HubPage, { target: document.body });
    await eventually(() => expect(text()).toContain('No active class hub.'));
    expect(live.size).toBe(2);

    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(live.size).toBe(0);

    const asked = calls.filter((c) => c.command === 'get_hub_status').length;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(calls.filter((c) => c.command === 'get_hub_status').length).toBe(asked + 1);
    expect(live.size).toBe(2);

    unmount(page);
    page = null;
    expect(live.size).toBe(0);
  });
});
