// The session views on fixed messages (tests/browser/session/fixture.tsx),
// without the program: markdown safety, highlighted code, the Edit diff,
// the side panels with their keys and dividers, the pop-out's sizes, huge messages, and
// the message list's placeholders and ranges.

import { assert, suite } from "../harness.mjs";

const PAGE = "/tests/browser/session/index.html";

suite("session views", { static: "tests/browser/session/index.html" }, (test) => {
  test("markdown keeps raw HTML as text, empties unsafe links and highlights code", async ({ goto, page, origin, shot }) => {
    await goto(`${PAGE}#detail`);
    const text = page.locator(".message-detail__text");
    await text.getByText("Raw markup stays text").waitFor();
    const seen = await text.evaluate((el) => ({
      images: el.querySelectorAll("img").length,
      scripts: el.querySelectorAll("script").length,
      body: el.textContent,
      badHref: el.querySelector("a:not([href^='http']):not([href='other.html'])")?.getAttribute("href"),
      keywords: el.querySelectorAll(".code-block .hljs-keyword").length,
      jsonBlock: [...el.querySelectorAll(".code-block.language-json")].map((b) => b.textContent),
    }));
    assert.equal(seen.images, 0);
    assert.equal(seen.scripts, 0);
    assert.match(seen.body, /<img src=x onerror="window\.fixture\.hacked=1">/);
    assert.match(seen.body, /<script>window\.fixture\.hacked=2<\/script>/);
    assert.ok(!seen.badHref, `the javascript: link kept ${seen.badHref}`);
    assert.ok(seen.keywords >= 3, "the ts fence is highlighted");
    assert.equal(seen.jsonBlock.length, 1);
    assert.match(seen.jsonBlock[0], /"id": 12345678901234567890\b/);
    // The detail opens at its top, not at the first item.
    assert.equal(await page.locator(".message-detail__body").evaluate((el) => el.scrollTop), 0);
    await shot("session-detail-markdown");

    await text.getByText("bad", { exact: true }).click();
    await text.getByText("relative", { exact: true }).click();
    assert.equal(page.url(), `${origin}${PAGE}#detail`);
    assert.equal(await page.evaluate(() => window.fixture.hacked), undefined);
    assert.deepEqual(await page.evaluate(() => window.fixture.opened), [`${origin}/tests/browser/session/other.html`]);
  });

  test("an expanded Edit shows its diff with changed words", async ({ goto, page, shot }) => {
    await goto(`${PAGE}#detail`);
    await page.locator(".detail-item__header", { hasText: "src/login.test.ts" }).click();
    const diff = page.locator(".detail-item__diff");
    await diff.waitFor();
    const seen = await diff.evaluate((el) => ({
      header: el.querySelector(".detail-item__diff-header").textContent,
      rows: [...el.querySelectorAll(".detail-item__diff-line")].map((l) => l.className.split("--")[1]),
      words: [...el.querySelectorAll(".detail-item__diff-word")].map((w) => w.textContent),
      removedColour: getComputedStyle(el.querySelector(".detail-item__diff-line--removed")).color,
      marker: el.querySelector(".detail-item__diff-line--added .detail-item__diff-marker").textContent,
    }));
    assert.equal(seen.header, "/work/demo/src/login.test.tsreplace all");
    assert.deepEqual(seen.rows, ["context", "removed", "removed", "added", "added", "context", "context"]);
    assert.deepEqual(seen.words, ["3", "5"]);
    assert.equal(seen.removedColour, "rgb(248, 81, 73)");
    assert.equal(seen.marker, "+");
    await page.locator(".detail-item__header", { hasText: "npm test -- login" }).click();
    await page.getByText('"big": 9007199254740993').waitFor();
    await shot("session-detail-code-and-diff");
  });

  test("panels open, nest and close with keys", async ({ goto, page, shot }) => {
    await goto(`${PAGE}#detail`);
    await page.locator(".message-detail").waitFor();
    const panels = () => page.locator(".agent-panel").count();
    for (let i = 0; i < 3; i++) await page.keyboard.press("j");
    await page.keyboard.press("Enter");
    await page.locator(".agent-panel .agent-panel__type", { hasText: "explorer" }).waitFor();
    assert.equal(await page.locator(".message-detail--split").count(), 1);
    assert.equal(await page.locator(".detail-item--agent-active .detail-item__name").textContent(), "explorer");
    // The panel has the focus; its last row is selected: Enter opens it.
    await page.keyboard.press("Enter");
    await page.locator(".agent-panel .message-detail__header").getByText("Corvin").waitFor();
    await page.keyboard.press("j");
    await page.keyboard.press("Enter");
    await page.locator(".agent-panel__type", { hasText: "verifier" }).waitFor();
    assert.equal(await panels(), 2);
    assert.equal(await page.locator(".agent-panel--focused .agent-panel__type").textContent(), "verifier");
    await shot("session-split-two-panels");
    await page.keyboard.press("h");
    assert.equal(await page.locator(".agent-panel--focused .agent-panel__type").textContent(), "explorer");
    await page.keyboard.press("h");
    await page.keyboard.press("h");
    assert.equal(await page.locator(".message-detail__main--focused").count(), 1);
    await page.keyboard.press("Escape");
    assert.equal(await panels(), 1);
    await page.keyboard.press("Escape");
    assert.equal(await panels(), 0);
    assert.equal(await page.locator(".message-detail--split").count(), 0);
    // A double click on the same item opens its panel and closes it again.
    const reviewer = page.locator(".detail-item", { hasText: "reviewer" });
    await reviewer.dblclick();
    await page.locator(".agent-panel__type", { hasText: "reviewer" }).waitFor();
    await reviewer.locator(".detail-item__header").dblclick();
    assert.equal(await panels(), 0);
    await page.keyboard.press("Escape");
    await page.locator("#back-pressed").waitFor();
  });

  test("the divider beside a panel follows the pointer, zoomed too", async ({ goto, page, shot }) => {
    await goto(`${PAGE}#detail`);
    await page.locator(".message-detail").waitFor();
    for (let i = 0; i < 3; i++) await page.keyboard.press("j");
    await page.keyboard.press("Enter");
    await page.locator(".agent-panel").waitFor();
    const edge = () => page.locator(".message-detail__main").evaluate((e) => e.getBoundingClientRect().right);
    const drag = async (dx) => {
      const h = await page.locator(".message-detail .resize-handle--horizontal").boundingBox();
      const x = h.x + h.width / 2;
      const y = h.y + h.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx, y, { steps: 4 });
      await page.mouse.up();
    };
    for (const zoom of ["1", "1.5"]) {
      await page.evaluate((z) => document.documentElement.style.setProperty("zoom", z), zoom);
      const before = await edge();
      await drag(-60);
      assert.ok(Math.abs((await edge()) - (before - 60)) <= 1, `zoom ${zoom}: ${before} -> ${await edge()}`);
    }
    await shot("session-detail-divider-zoomed");
  });

  test("the pop-out starts at 80 % of the window and keeps its size limits", async ({ goto, page }) => {
    await goto(`${PAGE}#detail`);
    await page.locator(".detail-item__header", { hasText: "npm test -- login" }).click();
    await page.locator(".detail-item__popout-btn").click();
    const modal = page.locator(".popout-modal");
    await modal.waitFor();
    const box = async () => {
      const b = await modal.boundingBox();
      return [Math.round(b.width), Math.round(b.height)];
    };
    assert.deepEqual(await box(), [960, 640]);
    const drag = async (dx, dy, releaseAt) => {
      const h = await page.locator(".popout-modal__resize-handle").boundingBox();
      const x = h.x + h.width / 2;
      const y = h.y + h.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx, y + dy, { steps: 5 });
      if (releaseAt) await page.mouse.move(releaseAt[0], releaseAt[1]);
      await page.mouse.up();
    };
    // Released over the overlay: the dialog stays open.
    await drag(-2000, -2000, [5, 5]);
    assert.deepEqual(await box(), [400, 300]);
    await drag(3000, 3000);
    assert.deepEqual(await box(), [1140, 760]);
    await page.waitForTimeout(150);
    await page.mouse.click(3, 3);
    await modal.waitFor({ state: "detached" });
    // Escape closes it and does not reach the view.
    await page.locator(".detail-item__popout-btn").click();
    await modal.waitFor();
    await page.keyboard.press("Escape");
    await modal.waitFor({ state: "detached" });
    assert.equal(await page.locator(".message-detail").count(), 1);
  });

  test("huge texts open without holding the page", async ({ goto, page }) => {
    await goto(`${PAGE}#huge`);
    await page.locator(".message-detail").waitFor();
    const stall = () =>
      page.evaluate(
        () =>
          new Promise((resolve) => {
            const t0 = performance.now();
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
          }),
      );
    await stall();
    await page.locator(".detail-item__header", { hasText: "big.txt" }).click();
    await page.locator(".detail-item__diff-line--added").waitFor();
    const afterEdit = await stall();
    await page.locator(".detail-item__header", { hasText: "Read" }).click();
    await page.locator(".detail-item__section--output").waitFor();
    const afterResult = await stall();
    // Only a gross stall fails here; the figures themselves are in the notes.
    assert.ok(afterEdit < 5000 && afterResult < 5000, `frames took ${afterEdit} and ${afterResult} ms`);
    assert.equal(await page.locator(".detail-item__diff-word").count(), 0);
    assert.equal(await page.locator(".detail-item__text--markdown .markdown-plain").count(), 1);
  });

  test("the list opens at the last message, shows placeholders and follows the selection", async ({ goto, page, shot }) => {
    await goto(`${PAGE}#list`);
    await page.getByText("Message 4999").waitFor();
    // The range is reported after the rows are laid out: wait for it.
    await page.waitForFunction(() => window.fixture.ranges.at(-1)?.[1] === 5000);
    const placeholder = page.locator('.message--placeholder[data-index="4998"]');
    assert.equal(await placeholder.count(), 0);
    const holder = await page.locator(".message--placeholder").first().getAttribute("class");
    assert.match(holder, /^message message--placeholder message--(user|corvin)$/);
    await shot("session-message-list");
    // The user scrolls to the top (a wheel, so the list knows it was the user).
    const list = await page.locator(".message-list__scroller").boundingBox();
    await page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
    await page.mouse.wheel(0, -1_000_000);
    await page.waitForFunction(() => window.fixture.ranges.some(([s]) => s === 0));
    await page.getByText("Message 0", { exact: true }).waitFor();
    assert.equal(await page.locator('.message--placeholder[data-index="3"]').getAttribute("class"), "message message--placeholder message--corvin");
    await page.locator('.message[data-index="2"]').click();
    await page.locator('.message--selected[data-index="2"]').waitFor();
    await page.locator('.message[data-index="2"]').click();
    await page.locator('.message[data-index="2"] .message__content:not(.message__content--collapsed)').waitFor();
    await page.locator('.message[data-index="1"] .message__detail-btn').click();
    assert.deepEqual(await page.evaluate(() => window.fixture.opened), ["detail:1"]);
  });
});
