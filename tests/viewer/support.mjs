// What the viewer tests share: the pictures run.sh made, a static server on
// the loopback, headless Chromium driven by playwright-core, and readers of
// the folded stacks.
//
// Environment (run.sh sets it):
//   KX_VIEWER_RUN      the folder of the pictures: NAME.json, NAME.folded
//                      (weighted by time), NAME-calls.folded (by calls),
//                      NAME.svg for each sample trace NAME
//   KX_VIEWER_MODULES  the node_modules folder of package-lock.json
//   KX_VIEWER_SHOTS    where the screenshots go
//   KX_CHROMIUM        the browser (default /usr/bin/chromium)
import { after, before } from 'node:test';
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the viewer tests through tests/viewer/run.sh`);
  return value;
}

export const runDir = required('KX_VIEWER_RUN');
const modulesDir = required('KX_VIEWER_MODULES');
const shotsDir = required('KX_VIEWER_SHOTS');
mkdirSync(shotsDir, { recursive: true });

// The sample traces run.sh made: the single-threaded one and the
// multithreaded one, and a kept trace of the single-threaded run.  The flame
// graph of the multithreaded one is drawn for its worker threads (-threads
// 2-4): the main thread's wait for them takes all but a pixel of the whole.
// The kept trace (traces/sample-ends-together.trc) is one whose calls end
// together where a start and a length in microseconds add up to no double
// of the end: runScenario from 0.7 for 2.4 and its callee tree from 1.3 for
// 1.8 both end at 3.1, but 0.7 + 2.4 is 3.0999999999999996.
export const samples = [
  { name: 'calls', what: "the sample's trace", minThreads: 1, flame: 'calls' },
  { name: 'threads', what: "the multithreaded sample's trace", minThreads: 2, flame: 'threads-workers' },
  { name: 'ends-together', what: 'a kept trace of the sample with calls that end together', minThreads: 1 },
  // A window of the kept trace (-from 1.6us -to 2.05us) in which seven
  // nested calls are open from its start to its end: equal slices, which
  // speedscope nests in the file's order.  Its paths must be paths of the
  // whole trace (`pathsOf`), whose folded stacks count the calls.
  { name: 'ends-together-window', what: 'a window of the kept trace with calls open through it', minThreads: 1,
    pathsOf: 'ends-together' },
];

const require = createRequire(join(modulesDir, 'noop.js'));
const { chromium } = require('playwright-core');

// A static server on the loopback: /speedscope/ serves speedscope's built
// page, /data/ the pictures.  Nothing else, nothing outside those folders.
const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css',
  '.json': 'application/json', '.svg': 'image/svg+xml', '.wasm': 'application/wasm', '.png': 'image/png',
  '.ico': 'image/x-icon', '.woff2': 'font/woff2', '.txt': 'text/plain', '.folded': 'text/plain',
  '.gz': 'application/gzip',
};

async function startServer() {
  const roots = { speedscope: join(modulesDir, 'speedscope', 'dist', 'release'), data: runDir };
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const [, top, ...rest] = decodeURIComponent(url.pathname).split('/');
    if (url.pathname === '/favicon.ico') {
      response.writeHead(204).end();
      return;
    }
    const root = roots[top];
    const file = root && normalize(join(root, ...rest));
    let body;
    try {
      if (!file || !file.startsWith(root + sep) || !statSync(file).isFile()) throw new Error('not here');
      body = readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Headless Chromium with a new empty profile, no network but the loopback
// (the flags keep it from reaching out for updates, sync and the like).
async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'kxviewer-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.KX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page that records what the page logs and throws, for the messages of
// failed checks.
export async function newPage(browser) {
  const page = await browser.context.newPage();
  const log = [];
  page.on('console', (message) => log.push(`console.${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => log.push(`page error: ${error.message}`));
  return { page, log };
}

export function logTail(log, count = 12) {
  return log.length ? `\nthe page said:\n  ${log.slice(-count).join('\n  ')}` : '';
}

export async function screenshot(page, file) {
  const path = join(shotsDir, file);
  // What the page drew in the next frames, too (speedscope draws with WebGL).
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.screenshot({ path });
  return path;
}

// Folded stacks: "Thread 1;main;tree;leaf 12" lines as a map of the path
// (frames joined by ';') to its weight.
export function readFolded(file) {
  const paths = new Map();
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (!line) continue;
    const blank = line.lastIndexOf(' ');
    const weight = Number(line.slice(blank + 1));
    if (blank < 0 || !Number.isFinite(weight)) throw new Error(`${file}: not a folded line: ${line}`);
    const path = line.slice(0, blank);
    paths.set(path, (paths.get(path) ?? 0) + weight);
  }
  return paths;
}

// A name as the folded stacks write it.
export const foldedName = (name) => name.replace(/;/g, ':').replace(/\r\n|\r|\n/g, ' ');

export function readJson(file) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

// The server and the browser of a test file: started before its tests and
// closed after them; `session.server` and `session.browser` while they run.
export function serverAndBrowser() {
  const session = {};
  before(async () => {
    session.server = await startServer();
    session.browser = await startBrowser();
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}
