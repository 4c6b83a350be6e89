// The timelines of the sample traces opened in speedscope (its npm package,
// served on the loopback) in headless Chromium.  speedscope's model is read
// back through its own Export button (its JSON file format) and the frames
// it built must nest as the trace's calls do, path by path (a path: the
// thread and the frames open when a frame opens):
//   - every path is taken in speedscope as often as the folded stacks
//     weighted by calls take it: a call drawn inside a call it does not
//     belong to makes a path the trace never took, or takes one too often,
//     and a call left out (or drawn as an instant, which speedscope leaves
//     out) takes one too seldom;
//   - its frames are named by the functions alone (arguments on the slices
//     would make speedscope name a frame `main {"module":"prog.exe"}`);
//   - each function's frames on a thread take the time of its slices in the
//     timeline (no slice lost or cut).
// speedscope joins two calls of a function where the first ends at the time
// the second starts; the timeline places the events of a thread one after
// another, so that no call starts where its sibling ends, and the kept
// trace with calls that share ticks (traces/sample-ends-together.trc) shows
// it.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  foldedName, logTail, newPage, readFolded, readJson, runDir, samples, screenshot, serverAndBrowser,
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

// The timeline's events (an array of them, or an object that holds them).
const eventsOf = (timeline) => (Array.isArray(timeline) ? timeline : timeline.traceEvents);
// The timeline's thread names by "pid:tid".
function threadNames(timeline) {
  const threads = new Map();
  for (const event of eventsOf(timeline)) {
    if (event.ph === 'M' && event.name === 'thread_name') threads.set(`${event.pid}:${event.tid}`, event.args?.name);
  }
  return threads;
}

// From the timeline: the function of each speedscope frame name, and the
// folded stacks' thread frames of each speedscope profile name.
function timelineNames(timeline) {
  const functions = new Map();
  const processes = new Map();
  const threads = threadNames(timeline);
  const slicedThreads = new Set();
  for (const event of eventsOf(timeline)) {
    if (event.ph === 'M' && event.name === 'process_name') processes.set(event.pid, event.args?.name);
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

// From speedscope's export: per path (joined by ';', its first frame the
// thread as the folded stacks name it), the calls that open it and their
// time in all (microseconds).
function speedscopePaths(exported, names) {
  const frames = exported.shared.frames;
  const calls = new Map();
  const times = new Map();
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
      assert.equal(frameName, name, `speedscope names a frame "${frameName}", not by its function alone`);
      if (event.type === 'O') {
        const path = [thread, ...stack.map((open) => foldedName(open.name)), foldedName(name)].join(';');
        stack.push({ name, path, at: event.at });
        calls.set(path, (calls.get(path) ?? 0) + 1);
      } else {
        assert.equal(event.type, 'C');
        const open = stack.pop();
        assert.equal(open?.name, name, `speedscope closes "${name}" where another frame is open`);
        times.set(open.path, (times.get(open.path) ?? 0) + (event.at - open.at));
      }
    }
    assert.equal(stack.length, 0, `speedscope leaves frames open in "${profile.name}"`);
  }
  return { calls, times };
}

// The timeline's slices: per thread (as the folded stacks name it) and
// function, their time in all (microseconds).  Complete events, or "B" and
// "E" events paired on their thread.
function sliceTimes(timeline) {
  const threads = threadNames(timeline);
  const times = new Map();
  const add = (event, length) => {
    const key = `${foldedName(threads.get(`${event.pid}:${event.tid}`))};${foldedName(event.name)}`;
    times.set(key, (times.get(key) ?? 0) + length);
  };
  const open = new Map();
  for (const event of eventsOf(timeline)) {
    const track = `${event.pid}:${event.tid}`;
    if (event.ph === 'X') add(event, event.dur ?? 0);
    if (event.ph === 'B') open.set(track, [...(open.get(track) ?? []), event]);
    if (event.ph === 'E') {
      const begun = open.get(track)?.pop();
      assert.ok(begun, `the timeline ends a slice on thread ${track} that it did not begin`);
      add(begun, event.ts - begun.ts);
    }
  }
  return times;
}

// What speedscope shows otherwise than the trace.
// A window of a trace (`part`) only takes paths that the trace took.
function difference(trace, shown, slices, part) {
  const lines = [];
  for (const path of new Set([...shown.calls.keys(), ...(part ? [] : trace.calls.keys())])) {
    const wanted = trace.calls.get(path) ?? 0;
    const count = shown.calls.get(path) ?? 0;
    if (part ? wanted === 0 : count !== wanted) lines.push(`  ${path}: ${wanted} calls in the trace, ${count} in speedscope`);
  }
  const drawn = new Map();
  for (const [path, time] of shown.times) {
    const frames = path.split(';');
    const key = `${frames[0]};${frames[frames.length - 1]}`;
    drawn.set(key, (drawn.get(key) ?? 0) + time);
  }
  for (const key of new Set([...slices.keys(), ...drawn.keys()])) {
    const want = slices.get(key) ?? 0;
    const got = drawn.get(key) ?? 0;
    if (Math.abs(want - got) > 1e-6 * (1 + want)) lines.push(`  ${key}: ${want} us of slices, ${got} us in speedscope`);
  }
  return lines;
}

const session = serverAndBrowser();

describe('speedscope draws the timeline as the trace nests its calls', () => {
  for (const sample of samples) {
    test(`${sample.what} (${sample.name}.json)`, { timeout: 120_000 }, async () => {
      const timeline = readJson(join(runDir, `${sample.name}.json`));
      const names = timelineNames(timeline);
      const trace = { calls: readFolded(join(runDir, `${sample.pathsOf ?? sample.name}-calls.folded`)) };
      const threads = new Set([...trace.calls.keys()].map((path) => path.split(';')[0]));
      assert.ok(threads.size >= sample.minThreads,
        `${sample.name}: the trace should have calls on ${sample.minThreads} threads or more, it has ${threads.size}`);

      const { page, log } = await newPage(session.browser);
      const profileUrl = `${session.server.base}/data/${sample.name}.json`;
      // (No title in the hash: speedscope would give it to every thread.)
      await page.goto(`${session.server.base}/speedscope/index.html#profileURL=${encodeURIComponent(profileUrl)}`);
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
      const wrong = difference(trace, shown, sliceTimes(timeline), sample.pathsOf !== undefined);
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
