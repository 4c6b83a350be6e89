// What a person finds with the flame graph's search where the picture does
// not draw what matched, and what the differential flame graph shows of
// two runs, in headless Chromium.
//
// leftout.svg (traces/flame-leftout.trc, composed by kxexport's tests):
// main calls `big`, which calls `needle` for half the run, and `tiny`, a
// path of two millionths of the whole that calls `needle` too, narrower
// than any frame.  difference.diff.svg: narrow.svg's trace (traces/flame-narrow.trc)
// against the kept sample trace (traces/sample-ends-together.trc): two
// programs that share `main` alone.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { logTail, newPage, screenshot, serverAndBrowser } from './support.mjs';

const session = serverAndBrowser();

// Every frame's name (the first line of its tooltip), tooltip and fill.
const framesOf = (page) => page.evaluate(() => [...document.querySelectorAll('#frames g')].map((g) => ({
  name: g.querySelector('title').textContent.split('\n')[0],
  tip: g.querySelector('title').textContent,
  fill: getComputedStyle(g.querySelector('rect')).fill,
})));
const matchedText = (page) => page.evaluate(() => document.getElementById('matched').textContent);
const markFill = 'rgb(230, 0, 230)';
const paleFill = 'rgb(240, 160, 240)';

async function opened(file) {
  const { page, log } = await newPage(session.browser);
  await page.goto(`${session.server.base}/data/${file}`);
  await page.waitForFunction(() => typeof search === 'function' && document.querySelector('#frames g'));
  return { page, log };
}

describe('a search says where matches lie that the picture leaves out', () => {
  test('the deepest frame drawn on a left-out path is marked pale and the matches counted',
    { timeout: 120_000 }, async () => {
      const { page, log } = await opened('leftout.svg');
      await page.evaluate(() => search('needle'));
      const frames = await framesOf(page);
      const fill = (name) => frames.filter((frame) => frame.name === name).map((frame) => frame.fill);
      assert.deepEqual(fill('needle'), [markFill], `big's needle is marked${logTail(log)}`);
      assert.deepEqual(fill('main'), [paleFill], 'main, the deepest frame drawn on the path to tiny\'s needle');
      assert.deepEqual(fill('big'), fill('big').filter((f) => f !== markFill && f !== paleFill));
      assert.match(await matchedText(page), /, 2 calls; 1 match below a frame's width, pale where their paths leave the picture$/);
      await screenshot(page, 'search-left-out.png');
      // Zoomed into big, tiny's needle is outside the view: nothing pale.
      await page.evaluate(() => zoom([...document.querySelectorAll('#frames g')]
        .find((g) => g.querySelector('title').textContent.startsWith('big\n'))));
      const zoomed = await framesOf(page);
      assert.equal(zoomed.filter((frame) => frame.fill === paleFill).length, 0, 'no pale frame outside the zoom');
      assert.match(await matchedText(page), /, 2 calls$/);
      await page.close();
    });
});

describe('the differential flame graph', () => {
  test('paths only in the new run have a look of their own, named in the legend', { timeout: 120_000 }, async () => {
    const { page, log } = await opened('difference.diff.svg');
    const frames = await framesOf(page);
    const work = frames.find((frame) => frame.name === 'work');
    assert.ok(work, `work is drawn${logTail(log)}`);
    assert.equal(work.fill, 'rgb(255, 200, 0)', 'a path not in the old run is gold, not the red of one that grew');
    assert.match(work.tip, /\nnot in ends-together\.trc$/);
    const main = frames.find((frame) => frame.name === 'main');
    assert.equal(main.fill, 'rgb(255, 60, 60)', 'main grew more than twice');
    const subtitle = await page.evaluate(() => document.getElementById('subtitle').textContent);
    assert.match(subtitle, /red: more than in ends-together\.trc, blue: less \(full at twice or half\), gold: not in ends-together\.trc/);
    await screenshot(page, 'difference.png');
    await page.close();
  });

  test('functions only in the old run are named and found', { timeout: 120_000 }, async () => {
    const { page, log } = await opened('difference.diff.svg');
    const main = (await framesOf(page)).find((frame) => frame.name === 'main');
    assert.match(main.tip, /\n3 callees only in ends-together\.trc: 4\.500 us \(runScenario 2\.400 us, sprintf 2\.100 us, writeResult 0 ns\)$/,
      `main's tooltip names its callees of the old run${logTail(log)}`);
    // leaf: called only below runScenario, four calls deep in the old run.
    await page.evaluate(() => search('leaf'));
    assert.equal(await matchedText(page), 'Matched: 0.0 % (as text), 0 calls; only in ends-together.trc: 8 calls');
    const marked = (await framesOf(page)).filter((frame) => frame.fill === markFill).map((frame) => frame.name);
    assert.deepEqual(marked, ['main'], 'the frame whose path the old run\'s leaf left');
    await screenshot(page, 'difference-search-old.png');
    await page.close();
  });
});
