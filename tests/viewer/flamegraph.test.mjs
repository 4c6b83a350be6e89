// The flame graphs of the sample traces opened in headless Chromium, used
// as a person uses a flame graph: a click on a frame zooms into it (the
// frame then spans the graph's width and its callees widen with it), the
// reset control restores the graph, and a search for a function highlights
// its frames and shows the share of the whole they take, as the folded
// stacks count it.
//
// What the test takes from the picture: each frame is a <g> holding a
// <title> (the tooltip, whose first line is the frame's name) and a <rect>;
// the root frame is "all"; the reset control and the search control are
// elements whose text begins with "Reset" and "Search"; the search takes its
// term from a text field, or from a prompt when there is no field; the share
// is shown as "Matched: 12.3%" (or "12.3 % matched").
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { logTail, newPage, readFolded, runDir, samples, screenshot, serverAndBrowser } from './support.mjs';

// Every frame's name, level (data-l, 0 for the root), box, fill and label,
// in document order; a picture may draw its frames anew on a zoom.
const framesOf = (page) => page.evaluate(() => [...document.querySelectorAll('g')]
  .map((g) => [g, g.querySelector(':scope > title'), g.querySelector(':scope > rect')])
  .filter(([, title, rect]) => title && rect)
  .map(([g, title, rect]) => {
    const box = rect.getBoundingClientRect();
    const style = getComputedStyle(rect);
    return {
      name: title.textContent.split('\n')[0].trim(), level: Number(g.getAttribute('data-l')),
      x: box.x, y: box.y, width: box.width, height: box.height, label: g.querySelector(':scope > text')?.textContent ?? '',
      fill: style.fill, faded: Number(getComputedStyle(g).opacity) < 1,
      shown: style.display !== 'none' && style.visibility !== 'hidden' && box.width > 0,
    };
  }));

// The frame of that name and level, drawn and not faded.
const frameNamed = (frames, name, level) => frames.find((frame) => frame.name === name && frame.level === level &&
  frame.shown && !frame.faded);

// Waits up to 5 s for the frame of that name and level to be that wide (a
// picture may draw a zoom in steps); the caller checks.
const untilWidth = (page, name, level, width, tolerance) => page.waitForFunction(([n, l, w, t]) =>
  [...document.querySelectorAll('g')].some((g) => g.querySelector(':scope > title')?.textContent.split('\n')[0].trim() === n &&
    Number(g.getAttribute('data-l')) === l && g.querySelector(':scope > rect') &&
    Math.abs(g.querySelector(':scope > rect').getBoundingClientRect().width - w) <= t),
[name, level, width, tolerance], { timeout: 5_000 }).catch(() => {});

// The fill of a frame the search marks.
const markFill = 'rgb(230, 0, 230)';

// The box of the first element whose own text matches, for a click where a
// person would click.
const controlBox = (page, pattern) => page.evaluate((source) => {
  const re = new RegExp(source, 'i');
  for (const element of document.querySelectorAll('text, tspan, a, button, span, div, label')) {
    const own = [...element.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('');
    if (!re.test(own.trim())) continue;
    const box = element.getBoundingClientRect();
    if (box.width > 0 && box.height > 0) return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  }
  return null;
}, pattern.source);

// The share a search shows, in the picture's text (not in its script, style
// or tooltips): { share } or null.  Runs in the page.
const shownShare = () => {
  const parts = [];
  const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.parentElement.closest('script, style, title')) parts.push(node.textContent);
  }
  const text = parts.join(' ');
  const found = /match(?:ed)?\b[^%\d]*([0-9]+(?:\.[0-9]+)?)\s*%/i.exec(text) ??
    /([0-9]+(?:\.[0-9]+)?)\s*%\s*match/i.exec(text);
  return found ? { share: Number(found[1]) } : null;
};

const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;

// The share of the whole that the frames of a function take: the weight of
// the paths that pass through a frame whose name holds the term (once
// however often it recurs) over all.
function shareOf(folded, name) {
  let all = 0;
  let matched = 0;
  for (const [path, weight] of folded) {
    all += weight;
    if (path.split(';').some((frame) => frame.includes(name))) matched += weight;
  }
  return (100 * matched) / all;
}

const session = serverAndBrowser();

describe('the flame graph zooms, resets and searches in a browser', () => {
  for (const sample of samples.filter((sample) => sample.flame)) {
    test(`${sample.what} (${sample.flame}.svg)`, { timeout: 120_000 }, async () => {
      const folded = readFolded(join(runDir, `${sample.flame}.folded`));
      const { page, log } = await newPage(session.browser);
      await page.goto(`${session.server.base}/data/${sample.flame}.svg`);
      await screenshot(page, `flamegraph-${sample.flame}.png`);

      const before = await framesOf(page);
      const root = before.find((frame) => frame.name === 'all');
      assert.ok(root, `${sample.flame}.svg has no frame "all"${logTail(log)}`);
      const threads = new Set([...folded.keys()].map((path) => path.split(';')[0]));
      const isCall = (frame) => frame.name !== 'all' && !threads.has(frame.name) && !/^Trace file #/.test(frame.name);

      // Zoom: the widest call that leaves room to grow, and one of its callees.
      const candidates = before.map((frame, index) => ({ ...frame, index }))
        .filter((frame) => isCall(frame) && frame.width < 0.8 * root.width && frame.width > 4);
      assert.ok(candidates.length > 0, `${sample.flame}.svg has no call narrower than the graph to zoom into`);
      const target = candidates.reduce((a, b) => (b.width > a.width ? b : a));
      const callee = before.map((frame, index) => ({ ...frame, index })).find((frame) =>
        frame.y < target.y && near(frame.y + frame.height, target.y, 3) &&
        frame.x >= target.x - 0.5 && frame.x + frame.width <= target.x + target.width + 0.5 && frame.width > 1);
      await page.mouse.click(target.x + target.width / 2, target.y + target.height / 2);
      await untilWidth(page, target.name, target.level, root.width, 1.5);
      const zoomed = await framesOf(page);
      const spread = frameNamed(zoomed, target.name, target.level);
      assert.ok(spread && near(spread.width, root.width, 1.5), `a click on "${target.name}" ` +
        `(${target.width.toFixed(1)} px wide) should make it span the graph (${root.width.toFixed(1)} px): ` +
        `it is ${spread?.width.toFixed(1)} px${logTail(log)}`);
      if (callee) {
        const factor = root.width / target.width;
        const grown = frameNamed(zoomed, callee.name, callee.level) ?? { width: 0 };
        assert.ok(near(grown.width, callee.width * factor, Math.max(1.5, 0.01 * grown.width)),
          `"${callee.name}" above the zoomed "${target.name}" should widen ${factor.toFixed(2)} times, ` +
          `from ${callee.width.toFixed(1)} px to ${(callee.width * factor).toFixed(1)} px: it is ${grown.width.toFixed(1)} px`);
      }
      await screenshot(page, `flamegraph-${sample.flame}-zoomed.png`);

      // Reset: every frame back where it was.
      const reset = await controlBox(page, /^reset/);
      assert.ok(reset, `${sample.flame}.svg shows no reset control after a zoom${logTail(log)}`);
      await page.mouse.click(reset.x, reset.y);
      await untilWidth(page, target.name, target.level, target.width, 0.5);
      const restored = await framesOf(page);
      const moved = before.filter((frame, i) => !restored[i] || frame.name !== restored[i].name ||
        !near(frame.x, restored[i].x, 0.5) || !near(frame.width, restored[i].width, 0.5) || frame.shown !== restored[i].shown);
      assert.equal(restored.length, before.length, `after the reset, ${restored.length} frames, not ${before.length}`);
      assert.equal(moved.length, 0, `after the reset, ${moved.length} frames are not where they were ` +
        `(first: "${moved[0]?.name}")${logTail(log)}`);

      // Search: a function the trace calls on more than one path if there is one.
      const callNames = before.filter(isCall).map((frame) => frame.name);
      const counts = new Map();
      for (const name of callNames) counts.set(name, (counts.get(name) ?? 0) + 1);
      const term = ['leaf', ...callNames.filter((name) => counts.get(name) > 1), target.name]
        .find((name) => callNames.includes(name));
      const expected = shareOf(folded, term);
      const field = page.locator('input[type="text"], input[type="search"], input:not([type])');
      if (await field.count() > 0) {
        await field.first().fill(term);
        await field.first().press('Enter');
      } else {
        const search = await controlBox(page, /^search/);
        assert.ok(search, `${sample.flame}.svg shows no search control nor a search field${logTail(log)}`);
        page.once('dialog', (dialog) => dialog.accept(term));
        await page.mouse.click(search.x, search.y);
      }
      await page.waitForFunction(shownShare, null, { timeout: 5_000 }).catch(() => {});
      const shown = (await page.evaluate(shownShare))?.share ?? null;
      assert.ok(shown !== null, `a search for "${term}" shows no matched share in ${sample.flame}.svg${logTail(log)}`);
      assert.ok(near(shown, expected, 0.5), `a search for "${term}" shows ${shown} %: its frames take ` +
        `${expected.toFixed(2)} % of the whole by the folded stacks`);
      const searched = await framesOf(page);
      const unmarked = searched.filter((frame) => frame.name === term && frame.fill !== markFill);
      // A frame of narrow frames merged is marked when one of them matches.
      const marked = searched.filter((frame) => !frame.name.includes(term) && isCall(frame) && !/narrow frames? merged|narrow frame\)/.test(frame.name) &&
        frame.fill === markFill);
      assert.equal(unmarked.length, 0, `a search for "${term}" leaves ${unmarked.length} of its frames as they were`);
      assert.equal(marked.length, 0, `a search for "${term}" marks ${marked.length} frames of other functions ` +
        `(first: "${marked[0]?.name}")`);
      await screenshot(page, `flamegraph-${sample.flame}-search.png`);
      await page.close();
    });
  }
});

// A kept trace (traces/flame-narrow.trc, composed by kxexport's tests):
// main calls a long `work`, geo::Row::operator+(int) and
// geo::Functor::operator()(), and 300 short functions, each calling
// geo::Row::operator[](int) const, and that operator itself; the short
// ones and the operator[] take a few hundredths of a pixel each and are
// merged at the whole width.
describe('the flame graph reaches and finds narrow calls', () => {
  const searchFor = async (page, term) => {
    const share = await page.evaluate((t) => search(t), term);
    const shown = (await page.evaluate(shownShare))?.share ?? null;
    return { share, shown, frames: await framesOf(page) };
  };

  test('a search finds a function by its plain text, merged frames included', { timeout: 120_000 }, async () => {
    const folded = readFolded(join(runDir, 'narrow.folded'));
    const { page, log } = await newPage(session.browser);
    await page.goto(`${session.server.base}/data/narrow.svg`);
    await page.waitForFunction(() => typeof search === 'function' && document.querySelector('#frames g'));
    for (const [term, marked, unmarked] of [
      ['operator[]', /narrow frames merged|operator\[\]/, /operator[+(]/],
      ['operator()', /operator\(\)/, /operator[+[]/],
      ['operator\\+|work', /operator\+|^work$/, /operator[[(]/],
    ]) {
      const { share, shown, frames } = await searchFor(page, term);
      const expected = term.includes('|') ? 100 * ['operator+', 'work'].reduce((sum, name) => sum + shareOf(folded, name) / 100, 0)
        : shareOf(folded, term);
      assert.ok(expected > 0, `the trace has ${term}`);
      assert.ok(near(share, expected, 0.05), `a search for "${term}" gives ${share} %: its paths take ` +
        `${expected.toFixed(3)} % by the folded stacks${logTail(log)}`);
      assert.ok(shown !== null && near(shown, expected, 0.06), `a search for "${term}" shows ${shown} %`);
      const missed = frames.filter((frame) => marked.test(frame.name) && frame.fill !== markFill);
      const wrong = frames.filter((frame) => unmarked.test(frame.name) && frame.fill === markFill);
      assert.equal(missed.length, 0, `a search for "${term}" leaves "${missed[0]?.name}" unmarked`);
      assert.equal(wrong.length, 0, `a search for "${term}" marks "${wrong[0]?.name}"`);
    }
    await page.close();
  });

  // geo::Row::size() const: 40 calls of no tick under short0, which is
  // merged at the whole width; short17 (and short170 to short179): a few
  // hundredths of a percent.
  test('a search finds every function, the lightest too, with its calls', { timeout: 120_000 }, async () => {
    const folded = readFolded(join(runDir, 'narrow.folded'));
    const { page, log } = await newPage(session.browser);
    await page.goto(`${session.server.base}/data/narrow.svg`);
    await page.waitForFunction(() => typeof search === 'function' && document.querySelector('#frames g'));
    const matched = () => page.evaluate(() => document.getElementById('matched').textContent);

    const { frames } = await searchFor(page, 'geo::Row::size');
    assert.equal(await matched(), 'Matched: 0.0 % (as text), 40 calls', `a search for size()${logTail(log)}`);
    const merged = frames.filter((frame) => /narrow frames merged/.test(frame.name) && frame.level === 3);
    assert.ok(merged.length === 1 && merged[0].fill === markFill,
      `the merged frame holding short0, below which size() was called, is marked: ${JSON.stringify(merged)}`);
    assert.equal(frames.filter((frame) => frame.fill === markFill && !/narrow frames merged/.test(frame.name)).length, 0,
      'no named frame is marked for size()');
    await screenshot(page, 'flamegraph-narrow-size.png');

    const light = await searchFor(page, 'short17');
    const expected = shareOf(folded, 'short17');
    assert.ok(expected > 0 && expected < 0.05, `short17 takes ${expected} %`);
    assert.ok(light.shown !== null && Math.abs(light.shown - expected) <= 0.05 * expected,
      `a search for short17 shows ${light.shown} %, not its ${expected.toPrecision(2)} %: "${await matched()}"`);
    assert.match(await matched(), /\(as text\), 11 calls$/, 'short17 and short170 to short179');

    await searchFor(page, 'no_such_function');
    assert.equal(await matched(), 'Matched: 0.0 % (as text), 0 calls', 'a plain name is taken as text');
    await searchFor(page, '^main$');
    assert.match(await matched(), /^Matched: 100\.0 % \(as regular expression\), 1 call$/);
    await page.close();
  });

  test('zooming into merged frames draws every narrow call whole', { timeout: 120_000 }, async () => {
    const { page, log } = await newPage(session.browser);
    await page.goto(`${session.server.base}/data/narrow.svg`);
    await page.waitForFunction(() => typeof search === 'function' && document.querySelector('#frames g'));
    const before = await framesOf(page);
    assert.equal(before.filter((frame) => /^short\d+$/.test(frame.name)).length, 0, 'the short calls are merged at first');
    // A person looks for short17 and clicks what the search marks, deepest
    // first, until short17 is drawn.
    await page.evaluate(() => search('short17'));
    let found = null;
    for (let step = 0; step < 4 && !found; ++step) {
      const frames = await framesOf(page);
      found = frameNamed(frames, 'short17', 3);
      if (found) break;
      const marked = frames.filter((frame) => frame.fill === markFill && frame.shown && !frame.faded);
      assert.ok(marked.length > 0, `no frame holds short17 after ${step} zooms${logTail(log)}`);
      const deepest = marked.reduce((a, b) => (b.level > a.level ? b : a));
      await page.mouse.click(deepest.x + deepest.width / 2, deepest.y + deepest.height / 2);
    }
    await screenshot(page, 'flamegraph-narrow-zoomed.png');
    assert.ok(found && found.width >= 1, `zooming into the merged frames never draws short17 whole (${found?.width} px)${logTail(log)}`);
    const frames = await framesOf(page);
    const shorts = frames.filter((frame) => /^short\d+$/.test(frame.name) && frame.shown && !frame.faded);
    assert.equal(shorts.length, 300, `zoomed into the merged frame, ${shorts.length} of the 300 short calls are drawn`);
    // And into short17: its operator[] (a third of its time) is drawn named.
    await page.mouse.click(found.x + found.width / 2, found.y + found.height / 2);
    await untilWidth(page, 'short17', 3, 1180, 1.5);
    const callee = frameNamed(await framesOf(page), 'geo::Row::operator[](int) const', 4);
    assert.ok(callee && near(callee.width, 1180 / 3, 2) && callee.label.startsWith('geo::Row::operator[]'),
      `zoomed into short17, its operator[] is ${callee?.width} px, labelled "${callee?.label}"`);
    await screenshot(page, 'flamegraph-narrow-short17.png');
    await page.close();
  });
});
