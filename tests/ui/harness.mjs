// What every browser test file shares: one UI host over a fresh seeded
// database, one headless Chromium with a profile of its own, the demo
// accounts, and screenshots kept under the build tree.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, afterEach, before } from 'node:test';

// The interface's own modules, where its package lock put them.
const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

// Debian's Chromium with exactly these flags: Playwright's own browser
// download cannot work here, and its default flags are not wanted.
const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The seeded accounts (src/db/seed.cpp), with the passwords the environment
// may configure.
const demoPassword = (role, fallback) => process.env[`HALVORN_DEMO_${role.toUpperCase()}_PASSWORD`] || fallback;
export const DEMO = {
  admin: { email: 'admin@halvorn.local', password: demoPassword('admin', 'rovan907') },
  teacher: { email: 'teacher@halvorn.local', password: demoPassword('teacher', 'gorvish586') },
  student: { email: 'student@halvorn.local', password: demoPassword('student', 'pennack274') },
  parent: { email: 'parent@halvorn.local', password: demoPassword('parent', 'lobrie391') },
};

/** Resolves with the first line a child prints, or rejects when it ends first. */
function firstLine(child, exited, what) {
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    lines.once('line', (line) => {
      lines.close();
      // Nothing more is expected there, but a full pipe must never stall the child.
      child.stdout.resume();
      resolve(line);
    });
    exited.then(({ code, signal }) => reject(new Error(`${what} ended before it listened (${code ?? signal})`)));
  });
}

// Starts the program named by the environment variable `variable` (with
// `env` as its environment) and waits for the address it prints on its
// first line.
async function spawnHost(variable, env = process.env) {
  const program = process.env[variable];
  if (!program) throw new Error(`${variable} names no program: run these tests through ctest`);
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'], env });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const url = await firstLine(child, exited, `the host ${variable}`);
  return {
    url,
    async stop() {
      child.stdin.end();
      return exited;
    },
  };
}

/**
 * Starts the host program named by HALVORN_UI_HOST. `call` runs a command
 * through the same route as the page's bridge (resolving with the result,
 * throwing the refusal); `stop` closes the host and reports how it ended.
 * `cloudApi` is the origin the host's WhatsApp Cloud API requests go to.
 */
export async function startHost({ cloudApi } = {}) {
  const env = cloudApi ? { ...process.env, HALVORN_UI_CLOUD_API: cloudApi } : process.env;
  const host = await spawnHost('HALVORN_UI_HOST', env);
  return {
    ...host,
    async call(command, args = {}) {
      const response = await fetch(new URL('__halvorn/invoke', host.url), {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify([command, args]),
      });
      const answer = await response.json();
      if ('ok' in answer) return answer.ok;
      throw new Error(`${command}: ${answer.error ?? answer.failure}`);
    },
  };
}

/**
 * Starts the web portal's host named by HALVORN_PORTAL_HOST: the sync
 * server's routes over a seeded database. `sql` runs one statement on that
 * database and resolves with its rows as arrays.
 */
export async function startPortalHost() {
  const host = await spawnHost('HALVORN_PORTAL_HOST');
  return {
    ...host,
    async sql(sql, params = []) {
      const response = await fetch(new URL('__test/sql', host.url), {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ sql, params }),
      });
      if (!response.ok) throw new Error(`${sql}: ${await response.text()}`);
      return response.json();
    },
  };
}

/**
 * The loopback HTTP stand-in of outside services (tests/net/http_stand_in.py).
 * `reply` scripts one answer by method and path ("{n}" in a body becomes the
 * request's number); `requests` are those it received, in order.
 */
export async function startStandIn() {
  const dir = mkdtempSync(join(tmpdir(), 'halvorn-stand-in-'));
  const routesFile = join(dir, 'routes.json');
  const logFile = join(dir, 'requests.jsonl');
  const routes = [];
  // Read again at every request: replaced whole, never seen half written.
  const writeRoutes = () => {
    writeFileSync(`${routesFile}.new`, JSON.stringify({ routes }));
    renameSync(`${routesFile}.new`, routesFile);
  };
  writeRoutes();
  writeFileSync(logFile, '');
  const script = new URL('../net/http_stand_in.py', import.meta.url).pathname;
  const child = spawn('/usr/bin/python3', [script, '--routes', routesFile, '--log', logFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const port = await firstLine(child, exited, 'the stand-in');
  return {
    origin: `http://127.0.0.1:${port.trim()}`,
    reply(method, path, status, body) {
      const at = routes.findIndex((route) => route.method === method && route.path === path);
      const route = { method, path, status, body, headers: [['Content-Type', 'application/json']] };
      if (at >= 0) routes[at] = route;
      else routes.push(route);
      writeRoutes();
    },
    requests() {
      return readFileSync(logFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    async stop() {
      child.kill('SIGTERM');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * One browser for a whole test file, with one page that the file's tests
 * share: the core keeps one session for the whole application anyway, so
 * separate browser contexts would isolate nothing the interface keeps. A
 * test that needs a second device (a pupil on the class hub) opens one
 * with `newPage`.
 * `takeThrown` hands over what the page's scripts threw since the last call.
 */
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'halvorn-chromium-'));
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    ignoreDefaultArgs: true,
    // The pipe is Playwright's channel to the browser, not a browser setting.
    args: [...CHROMIUM_FLAGS, `--user-data-dir=${profile}`, '--remote-debugging-pipe'],
  });
  let thrown = [];
  const openPage = async (options) => {
    const opened = await (await browser.newContext(options)).newPage();
    opened.on('pageerror', (error) => thrown.push(error.stack ?? String(error)));
    return opened;
  };
  const page = await openPage({ viewport: { width: 1280, height: 860 } });
  return {
    page,
    /** A page of a browser context of its own: another person's device beside the first. */
    newPage: openPage,
    takeThrown() {
      const taken = thrown;
      thrown = [];
      return taken;
    },
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Registers the hooks every browser test file has. Before the tests it fills
 * in one object and hands it to `setUp`: `hosts` (what `start` resolves with,
 * one UI host unless told otherwise), `host` (the first of them), `browser`
 * and its `page`, and `standIn` when asked for (started first, so that
 * `start`, which is given the object too, can point a host at it). The file's
 * own preparation belongs in `setUp`: the runner does not wait for one
 * top-level `before` to end before it starts the next. After each test, no
 * page may have thrown; after the last, `finish` runs, the browser closes, the
 * hosts and the stand-in stop, and every host must have ended cleanly.
 */
export function browserSuite({ start = () => startHost(), standIn = false, setUp, finish }) {
  const suite = { hosts: [] };
  before(async () => {
    if (standIn) suite.standIn = await startStandIn();
    suite.hosts = [await start(suite)].flat();
    [suite.host] = suite.hosts;
    suite.browser = await launchBrowser();
    suite.page = suite.browser.page;
    await setUp(suite);
  });
  afterEach(() => assert.deepEqual(suite.browser.takeThrown(), []));
  after(async () => {
    await finish?.(suite);
    await suite.browser?.close();
    // Everything is stopped before any host's end is judged.
    const ended = await Promise.all(suite.hosts.map((host) => host.stop()));
    await suite.standIn?.stop();
    assert.deepEqual(ended, suite.hosts.map(() => ({ code: 0, signal: null })));
  });
}

const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/** What axe-core finds on the page as it stands: each rule broken, its impact and where. */
export async function axeViolations(on) {
  // Evaluated over the debugging channel, so no page's script policy stands in the way.
  if (!(await on.evaluate(() => 'axe' in window))) await on.evaluate(AXE_SOURCE);
  return on.evaluate(async () => {
    // Touch targets of 24 px and more, which axe leaves out unless asked.
    const results = await window.axe.run(document, { resultTypes: ['violations'], rules: { 'target-size': { enabled: true } } });
    return results.violations.map((v) => ({ rule: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
}

/** The serious and critical ones of axe's findings, each told under `name`. */
export function seriousFindings(violations, name) {
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${name}: ${v.rule} at ${v.nodes.join(', ')}`);
}

/** Keeps a picture of the page as a test artifact of the build tree. */
export async function screenshot(page, name) {
  const dir = process.env.HALVORN_UI_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true });
}

/**
 * Signs in through the sign-in page and waits for the shell. The core keeps
 * one session for the whole application, so an earlier test's session is
 * ended first.
 */
export async function signIn(page, host, { email, password }) {
  await host.call('logout');
  await page.goto(new URL('login', host.url).href);
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('.app-shell').waitFor();
}


/**
 * Scrolls a gradebook grid from the top, `step` pixels per frame (a whole
 * screen when none is given), until the row whose fields' labels start with
 * `lastLabel` is drawn at the bottom: the whole time, the frames, the longest
 * of them and how many were long enough to be seen. The scrolling box is the
 * one `boxSelector` names, else the nearest one around the grid's first field.
 */
export function scrollGridToLast(on, lastLabel, step, boxSelector) {
  return on.evaluate(async ([lastLabel, step, boxSelector]) => {
    let box = boxSelector ? document.querySelector(boxSelector) : document.querySelector('[role=gridcell] input').parentElement;
    while (!boxSelector && box && !(['auto', 'scroll'].includes(getComputedStyle(box).overflowY) && box.scrollHeight > box.clientHeight)) box = box.parentElement;
    box ??= document.scrollingElement;
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    box.scrollTop = 0;
    await frame();
    await frame();
    const started = performance.now();
    let previous = started;
    let longest = 0;
    let frames = 0;
    // Frames of more than three at 60 Hz: the ones an eye sees as a stall.
    let slow = 0;
    const lastDrawn = () => document.querySelector(`input[aria-label^="${lastLabel}"]`);
    while (box.scrollTop + box.clientHeight < box.scrollHeight - 1 || !lastDrawn()) {
      box.scrollTop += step ?? box.clientHeight;
      await frame();
      const now = performance.now();
      longest = Math.max(longest, now - previous);
      if (now - previous > 50) slow += 1;
      previous = now;
      frames += 1;
    }
    return { ms: Math.round(previous - started), frames, longest_frame_ms: Math.round(longest), frames_over_50ms: slow };
  }, [lastLabel, step, boxSelector]);
}
