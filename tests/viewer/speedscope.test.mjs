// The timelines of the sample traces opened in speedscope (its npm package,
// served on the loopback) in headless Chromium.  speedscope's model is read
// back through its own Export button (its JSON file format) and the frames
// it built must nest as the trace's calls do: for every thread, each call
// path (the frames open when a frame opens) taken as many times as the
// folded stacks weighted by calls say.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  foldedName, logTail, newPage, readFolded, readJson, runDir, samples, screenshot, startBrowser, startServer,
} from './support.mjs';

// What speedscope calls a slice, a thread's profile: its chrome importer
// names a frame by the event's name followed by its arguments as JSON, and a
// profile by the process's and thread's names with their ids.
const frameKey = (event) => `${event.name || '(unnamed)'}${event.args ? ` ${JSON.stringify(event.args)}` : ''}`;
function profileName(processName, threadName, pid, tid) {
  if (processName != null && threadName != null) return `${processName} (pid ${pid}), ${threadName} (tid ${tid})`;
  if (processName != null) return `${processName} (pid ${pid}, tid ${tid})`;
  if (threadName != null) return `${threadName} (pid ${pid}, tid ${tid})`;
  return `pid ${pid}, tid ${tid}`;
}

// From the timeline: the function of each speedscope frame name, and the
// folded stacks' thread frames of each speedscope profile name.
function timelineNames(timeline) {
  const events = Array.isArray(timeline) ? timeline : timeline.traceEvents;
  const functions = new Map();
  const processes = new Map();
  const threads = new Map();
  const slicedThreads = new Set();
  for (const event of events) {
    if (event.ph === 'M' && event.name === 'process_name') processes.set(event.pid, event.args?.name);
    if (event.ph === 'M' && event.name === 'thread_name') threads.set(`${event.pid}:${event.tid}`, event.args?.name);
    if (event.ph === 'B' || event.ph === 'X') {
      functions.set(frameKey(event), event.name);
      slicedThreads.add(`${event.pid}:${event.tid}`);
    }
  }
  const pids = new Set([...slicedThreads].map((key) => key.split(':')[0]));
  assert.ok(pids.size <= 1, `the samples' timelines have one logical file, this one ${pids.size}`);
  const profiles = new Map();
  for (const key of slicedThreads) {
    const [pid, tid] = key.split(':').map(Number);
    const threadName = threads.get(key);
    assert.ok(threadName, `thread ${key} of the timeline has no name`);
    profiles.set(profileName(processes.get(pid), threadName, pid, tid), foldedName(threadName));
  }
  return { functions, profiles };
}

// From speedscope's export: per thread (folded stacks' frame) the count of
// each call path.
function speedscopePaths(exported, names) {
  const frames = exported.shared.frames;
  const result = new Map();
  for (const profile of exported.profiles) {
    assert.equal(profile.type, 'evented', `speedscope's profile "${profile.name}"`);
    const thread = names.profiles.get(profile.name);
    assert.ok(thread, `speedscope shows a profile "${profile.name}" that is no thread of the timeline ` +
      `(its threads: ${[...names.profiles.keys()].join(' | ')})`);
    const stack = [];
    for (const event of profile.events) {
      const frameName = frames[event.frame]?.name;
      const name = names.functions.get(frameName);
      assert.ok(name !== undefined, `speedscope shows a frame "${frameName}" that is no slice of the timeline`);
      if (event.type === 'O') {
        stack.push(name);
        const path = [thread, ...stack.map(foldedName)].join(';');
        result.set(path, (result.get(path) ?? 0) + 1);
      } else {
        assert.equal(event.type, 'C');
        assert.equal(stack.pop(), name, `speedscope closes "${name}" where another frame is open`);
      }
    }
    assert.equal(stack.length, 0, `speedscope leaves frames open in "${profile.name}"`);
  }
  return result;
}

function difference(expected, shown) {
  const lines = [];
  for (const [path, count] of expected) {
    if (shown.get(path) !== count) lines.push(`  ${path}: ${count} calls in the trace, ${shown.get(path) ?? 0} in speedscope`);
  }
  for (const [path, count] of shown) {
    if (!expected.has(path)) lines.push(`  ${path}: no call in the trace, ${count} in speedscope`);
  }
  return lines;
}

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

describe('speedscope draws the timeline as the trace nests its calls', () => {
  for (const sample of samples) {
    test(`${sample.what} (${sample.name}.json)`, { timeout: 120_000 }, async () => {
      const timeline = readJson(join(runDir, `${sample.name}.json`));
      const names = timelineNames(timeline);
      const expected = readFolded(join(runDir, `${sample.name}-calls.folded`));
      const threads = new Set([...expected.keys()].map((path) => path.split(';')[0]));
      assert.ok(threads.size >= sample.minThreads,
        `${sample.name}: the trace should have calls on ${sample.minThreads} threads or more, it has ${threads.size}`);

      const { page, log } = await newPage(browser);
      const profileUrl = `${server.base}/data/${sample.name}.json`;
      // (No title in the hash: speedscope would give it to every thread.)
      await page.goto(`${server.base}/speedscope/index.html#profileURL=${encodeURIComponent(profileUrl)}`);
      // The view tabs appear once a profile is loaded.
      await page.getByText('Left Heavy').waitFor({ timeout: 30_000 }).catch((error) => {
        throw new Error(`speedscope did not load ${sample.name}.json: ${error.message}${logTail(log)}`);
      });
      await screenshot(page, `speedscope-${sample.name}.png`);

      const [download] = await Promise.all([
        page.waitForEvent('download', { timeout: 30_000 }),
        page.getByText('Export').click(),
      ]);
      const exported = JSON.parse(readFileSync(await download.path(), 'utf8'));
      assert.ok(exported.profiles.length >= sample.minThreads,
        `speedscope shows ${exported.profiles.length} threads of ${sample.name}`);
      const shown = speedscopePaths(exported, names);
      const wrong = difference(expected, shown);
      assert.equal(wrong.length, 0,
        `speedscope nests the calls of ${sample.name} otherwise than the trace:\n${wrong.slice(0, 25).join('\n')}` +
        `${wrong.length > 25 ? `\n  ... ${wrong.length - 25} more` : ''}${logTail(log)}`);

      // Every thread's profile drawn once, for a look.
      for (let index = 1; index < exported.profiles.length; ++index) {
        await page.keyboard.press('n');
        await screenshot(page, `speedscope-${sample.name}-${index + 1}.png`);
      }
      await page.close();
    });
  }
});
