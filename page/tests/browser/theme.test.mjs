// The theme, the marks, the keep-in-view rule and the component-scoped event
// subscription in a real browser, on the showcase page (no program needed).

import { assert, suite } from "./harness.mjs";

const ICON_COLOURS = {
  "icon--corvin": "rgb(212, 160, 23)",
  "icon--user": "rgb(95, 175, 255)",
  "icon--system": "rgb(138, 138, 170)",
  "icon--warning": "rgb(255, 135, 0)",
  "icon--thinking": "rgb(224, 192, 80)",
  "icon--output": "rgb(99, 179, 237)",
  "icon--tool": "rgb(154, 138, 239)",
  "icon--hook": "rgb(135, 215, 135)",
  "icon--tokens": "rgb(212, 160, 23)",
  "icon--duration": "rgb(138, 138, 170)",
  "icon--agents": "rgb(99, 179, 237)",
  "icon--spawn": "rgb(175, 95, 255)",
  "icon--search": "rgb(95, 175, 255)",
  "icon--edit": "rgb(224, 192, 80)",
  "icon--read": "rgb(135, 215, 135)",
  "icon--bash": "rgb(154, 138, 239)",
  "icon--web": "rgb(95, 175, 255)",
  "icon--mcp": "rgb(175, 95, 255)",
  "icon--cron": "rgb(138, 138, 170)",
  "icon--git": "rgb(175, 95, 255)",
  "icon--status-done": "rgb(135, 215, 135)",
  "icon--status-progress": "rgb(255, 135, 0)",
  "icon--status-pending": "rgb(138, 138, 170)",
  "icon--cost": "rgb(255, 0, 0)",
  "icon--close": "rgb(224, 96, 96)",
  "icon--logo": "rgb(217, 119, 87)",
};

/** Runs `action`, then waits until the showcase's probes have rendered and run their effects. */
async function settled(page, action) {
  const before = await page.evaluate(() => window.showcase.commits);
  await action();
  await page.waitForFunction((count) => window.showcase.commits > count, before);
}

suite("theme", { static: "tests/browser/showcase/index.html" }, (test) => {
  test("body text, icon colours and the document that never scrolls", async ({ goto, page, shot }) => {
    await goto();
    await page.locator("#keep-box").waitFor();
    const look = await page.evaluate(() => {
      const body = getComputedStyle(document.body);
      const html = getComputedStyle(document.documentElement);
      const icons = {};
      for (const el of document.querySelectorAll("[data-class] svg")) {
        const cls = el.closest("[data-class]").dataset.class;
        icons[cls] = getComputedStyle(el).color;
      }
      const cost = document.querySelector("[data-class='icon--cost'] svg");
      return {
        font: body.fontFamily,
        size: body.fontSize,
        lineHeight: body.lineHeight,
        color: body.color,
        background: body.backgroundColor,
        overflow: [html.overflow, body.overflow],
        boxSizing: getComputedStyle(document.querySelector(".showcase")).boxSizing,
        icons,
        costSize: (parseFloat(getComputedStyle(cost).fontSize) / parseFloat(getComputedStyle(cost.parentElement).fontSize)).toFixed(2),
        dotDelays: [...document.querySelectorAll(".ongoing-dots")][0]
          ? [...document.querySelectorAll(".ongoing-dots")[0].children].map((d) => getComputedStyle(d).animationDelay)
          : [],
        dot: (() => {
          const d = getComputedStyle(document.querySelector(".ongoing-dot"));
          return [d.width, d.height, d.backgroundColor, d.animationDuration];
        })(),
      };
    });
    assert.equal(look.font, '"JetBrains Mono", "SF Mono", "Fira Code", "Cascadia Code", Consolas, ui-monospace, monospace');
    assert.deepEqual(
      [look.size, look.lineHeight, look.color, look.background, look.overflow, look.boxSizing],
      ["13px", "19.5px", "rgb(208, 208, 208)", "rgb(26, 26, 46)", ["hidden", "hidden"], "border-box"],
    );
    assert.deepEqual(look.icons, ICON_COLOURS);
    assert.equal(look.costSize, "0.90");
    assert.deepEqual(look.dotDelays, ["0s", "0.15s", "0.3s", "0.45s", "0.6s"]);
    assert.deepEqual(look.dot, ["6px", "6px", "rgb(95, 175, 0)", "1.5s"]);
    await page.setViewportSize({ width: 1200, height: 1750 });
    await shot("format-showcase");
  });

  test("the spinner cycles through the braille frames", async ({ goto, page, waitFor }) => {
    await goto();
    const seen = new Set();
    await waitFor(async () => {
      seen.add(await page.locator(".braille-spinner").first().textContent());
      return seen.size >= 3;
    }, "three spinner frames");
    for (const frame of seen) assert.ok("⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏".includes(frame), frame);
  });

  test("keepInView scrolls a hidden row by the nearest edge, a row above or too tall to the start", async ({ goto, page }) => {
    await goto();
    const box = page.locator("#keep-box");
    const scrollTop = () => box.evaluate((el) => el.scrollTop);
    const rowBox = (i) =>
      page.evaluate((index) => {
        const box = document.getElementById("keep-box").getBoundingClientRect();
        const row = document.querySelector(`#keep-box [data-index="${index}"]`).getBoundingClientRect();
        return { top: Math.round(row.top - box.top), bottom: Math.round(box.bottom - row.bottom) };
      }, i);
    const keep = (i) => settled(page, () => page.evaluate((index) => window.showcase.keep(index), i));

    await keep(3);
    assert.equal(await scrollTop(), 0);
    await keep(12);
    const below = await rowBox(12);
    assert.ok(below.bottom >= 0 && below.bottom <= 2, `row 12 should end at the bottom edge: ${JSON.stringify(below)}`);
    await keep(2);
    assert.ok(Math.abs((await rowBox(2)).top) <= 1, "row 2 should start at the top edge");
    await keep(30);
    assert.ok(Math.abs((await rowBox(30)).top) <= 1, "the tall row 30 should start at the top edge");
  });

  test("component-scoped events: latest handler, nothing after unmount, late subscription ended at once", async ({ goto, page }) => {
    await goto();
    const run = (script, ...args) => page.evaluate(script, ...args);
    const rendered = (script) => settled(page, () => run(script));
    await rendered(() => window.showcase.events.mount());
    await run(() => window.showcase.completeAll());
    await run(() => window.showcase.emit("session-update", { count: 1 }));
    await rendered(() => window.showcase.events.retag("second"));
    await run(() => window.showcase.emit("session-update", { count: 2 }));
    // A new name subscribes again and ends the old subscription.
    await rendered(() => window.showcase.events.rename("picker-refresh"));
    await run(() => window.showcase.emit("session-update", { count: 3 }));
    // Unmounted before its subscription completed: it is ended at once.
    await rendered(() => window.showcase.events.unmount());
    await run(() => window.showcase.completeAll());
    await run(() => window.showcase.emit("picker-refresh", {}));
    assert.deepEqual(await run(() => window.showcase.received), ['first:{"count":1}', 'second:{"count":2}']);
    assert.deepEqual(await run(() => window.showcase.subscriptions()), [
      ["session-update", true],
      ["picker-refresh", true],
    ]);
  });

  test("the picker's row tracker reports the rows in view, again after scrolling, and stops when it goes", async ({ goto, page, waitFor }) => {
    await goto();
    const reports = () => page.evaluate(() => window.showcase.visibleReports);
    // The rows whose boxes overlap the scroll box, as the page lays them out.
    const inView = () =>
      page.evaluate(() => {
        const box = document.getElementById("visible-box").getBoundingClientRect();
        return [...document.querySelectorAll("#visible-box > div")]
          .filter((row) => {
            const r = row.getBoundingClientRect();
            return r.bottom > box.top && r.top < box.bottom;
          })
          .map((row) => row.textContent);
      });
    const reported = async (what) => {
      const expected = JSON.stringify(await inView());
      await waitFor(async () => JSON.stringify((await reports()).at(-1)) === expected, what);
    };
    await page.locator("#visible-box").scrollIntoViewIfNeeded();
    await reported("the first rows");
    assert.equal((await reports()).at(-1)[0], "/p/0");
    await page.locator("#visible-box").evaluate((el) => (el.scrollTop = 24 * 20));
    await reported("the rows after scrolling");
    assert.ok((await reports()).at(-1).includes("/p/20") && !(await reports()).at(-1).includes("/p/0"));
    // Rows that go away leave the set.
    await page.evaluate(() => window.showcase.visibleRows.shrink(12));
    await reported("the set without the removed rows");
    assert.ok((await reports()).at(-1).every((path) => Number(path.slice(3)) < 12));
    // The heartbeat repeats the set while rows are visible.
    const before = (await reports()).length;
    await waitFor(async () => (await reports()).length > before, "a heartbeat report");
    await page.evaluate(() => window.showcase.visibleRows.hide());
    await page.getByText("picker gone").waitFor();
    const settled = (await reports()).length;
    await page.waitForTimeout(2500);
    assert.equal((await reports()).length, settled);
  });
});
