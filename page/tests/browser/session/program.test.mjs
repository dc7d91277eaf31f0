// Reading a session in the page served by the real program: a long session
// opens at its last message, selected, and loads its first window when
// scrolled to the top or sent there by "Top"; keys with Ctrl, Alt or Meta
// stay the browser's; transcript markup stays text in the detail view.

import { assert, suite, transcript } from "../harness.mjs";

const PAIRS = 600;
const long = transcript({ cwd: "/work/long" });
const unsafe = transcript({ cwd: "/work/unsafe" });

suite(
  "reading a session",
  {
    home(home) {
      const lines = [];
      for (let i = 0; i < PAIRS; i++) {
        lines.push(long.user(i === 0 ? "Prompt 0: start the long task" : `Prompt ${i}`));
        lines.push(long.assistant(`Reply ${i}`));
      }
      home.session("-work-long", long.id, lines);
      home.session("-work-unsafe", unsafe.id, [
        unsafe.user("Show me the markup"),
        unsafe.assistant([
          { type: "thinking", thinking: "Careful with markup.", signature: "sig" },
          {
            type: "text",
            text: 'Here: <img src=x onerror="document.title=\'owned\'"> <script>document.title="owned"</script> [run](javascript:document.title=1) [docs](docs/readme.md)',
          },
        ]),
      ]);
    },
  },
  (test) => {
    test("a long session opens at its last message; scrolling to the top loads the first window", async ({ goto, page, shot }) => {
      const windows = [];
      page.on("request", (request) => {
        const body = request.postData() ?? "";
        const match = /"start":\s*(\d+)[^}]*"limit":\s*100\b/.exec(body);
        if (match) windows.push(Number(match[1]));
      });
      await goto();
      await page.getByText("Prompt 0: start the long task").first().click();
      await page.getByText(`Reply ${PAIRS - 1}`, { exact: true }).waitFor();
      assert.equal(await page.getByText("Prompt 0: start the long task").count(), 0);
      assert.ok(!windows.includes(0), `window 0 was asked for at once: ${windows}`);
      await shot("session-list-real");
      const scroller = page.locator(".message-list__scroller");
      await scroller.hover();
      const first = page.locator(".message__content", { hasText: "Prompt 0: start the long task" });
      for (let i = 0; i < 400 && (await first.count()) === 0; i++) {
        await page.mouse.wheel(0, -4000);
        await page.waitForTimeout(30);
      }
      await first.waitFor();
      assert.ok(windows.includes(0), `windows asked for: ${windows}`);

      // A message's detail and back: the list opens at that message again.
      await page.locator('.message[data-index="2"]').dblclick();
      await page.locator(".message-detail__header").waitFor();
      await page.keyboard.press("q");
      await page.locator('.message--selected[data-index="2"]').waitFor();
      assert.ok(await page.locator('.message[data-index="2"]').isVisible());
    });

    test("the selection starts at the last message; Top and Bottom reach the ends", async ({ goto, page, shot }) => {
      const windows = [];
      page.on("request", (request) => {
        const match = /"start":\s*(\d+)[^}]*"limit":\s*100\b/.exec(request.postData() ?? "");
        if (match) windows.push(Number(match[1]));
      });
      const last = 2 * PAIRS - 1;
      const selected = (index) => page.locator(`.message--selected[data-index="${index}"]`);
      const prompt0 = page.locator(".message__content", { hasText: "Prompt 0: start the long task" });
      await goto();
      await page.getByText("Prompt 0: start the long task").first().click();
      await selected(last).waitFor();
      assert.ok(await selected(last).isVisible());
      await shot("session-opens-selected-at-end");

      // j and k move from where the user looks, not from the top.
      await page.keyboard.press("k");
      await selected(last - 1).waitFor();
      await page.keyboard.press("j");
      await page.keyboard.press("j");
      await selected(last).waitFor();

      await page.locator(".view-toolbar__btn", { hasText: /^Top$/ }).click();
      await prompt0.waitFor();
      assert.ok(await prompt0.isVisible());
      assert.ok(windows.includes(0), `windows asked for: ${windows}`);
      assert.equal(await page.locator(".message-list__scroller").evaluate((el) => el.scrollTop), 0);
      await shot("session-top");
      await page.locator(".view-toolbar__btn", { hasText: /^Bottom$/ }).click();
      const lastRow = page.locator(`.message[data-index="${last}"]`);
      await lastRow.waitFor();
      await page.waitForFunction(() => {
        const el = document.querySelector(".message-list__scroller");
        return el && el.scrollHeight - el.scrollTop - el.clientHeight < 2;
      });
      assert.ok(await lastRow.isVisible());

      // g and G select the first and the last message and bring them into view.
      await page.keyboard.press("g");
      await selected(0).waitFor();
      await prompt0.waitFor();
      await page.keyboard.press("G");
      await selected(last).waitFor();
      assert.ok(await lastRow.isVisible());
    });

    test("keys held with Ctrl, Alt or Meta are the browser's: Ctrl+C copies and the view stays", async ({ goto, page, context }) => {
      await context.grantPermissions(["clipboard-read", "clipboard-write"]);
      await goto();
      await page.getByText("Prompt 0: start the long task").first().click();
      await page.getByText(`Reply ${PAIRS - 1}`, { exact: true }).waitFor();
      await page.keyboard.press("e");
      const expanded = () => page.locator(".message__content:not(.message__content--collapsed)").count();
      const before = await expanded();
      assert.ok(before > 0);
      // Whether the page took a press: the last key handler sees it after the page's own.
      await page.evaluate(() => {
        window.__taken = [];
        window.addEventListener("keydown", (event) => {
          if (!["Control", "Alt", "Meta"].includes(event.key)) window.__taken.push(`${event.key}:${event.defaultPrevented}`);
        });
      });
      await page.getByText(`Reply ${PAIRS - 1}`, { exact: true }).selectText();
      await page.keyboard.press("Control+c");
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `Reply ${PAIRS - 1}`);
      await page.keyboard.press("Control+d");
      await page.keyboard.press("Alt+q");
      await page.keyboard.press("Meta+g");
      assert.deepEqual(await page.evaluate(() => window.__taken), ["c:false", "d:false", "q:false", "g:false"]);
      assert.equal(await expanded(), before);
      assert.equal(await page.locator(".debug-viewer, .picker").count(), 0);
      assert.ok(await page.locator(`.message--selected[data-index="${2 * PAIRS - 1}"]`).isVisible());
      // The same keys alone keep their meaning.
      await page.keyboard.press("c");
      await page.waitForFunction((n) => document.querySelectorAll(".message__content:not(.message__content--collapsed)").length < n, before);
    });

    test("markup in a message stays text and unsafe links go nowhere", async ({ goto, page, origin }) => {
      await goto();
      await page.getByText("Show me the markup").first().click();
      const row = page.locator(".message", { hasText: "Here:" });
      await row.waitFor();
      await row.locator(".message__detail-btn").click();
      const text = page.locator(".message-detail__content");
      await text.getByText("Here:").waitFor();
      assert.equal(await text.locator("img, script").count(), 0);
      assert.match(await text.textContent(), /<img src=x onerror=/);
      assert.equal(await text.locator("a", { hasText: "run" }).getAttribute("href"), null);
      await text.locator("a", { hasText: "run" }).click();
      await text.locator("a", { hasText: "docs" }).click();
      assert.equal(page.url(), `${origin}/`);
      assert.equal(await page.title(), "Skrivo");
    });
  },
);

suite("reading an example session", { examples: true }, (test) => {
  test("an agent turn's detail: the Edit as a diff, the subagent in a panel", async ({ goto, page, shot }) => {
    await goto();
    await page.getByText("Cart discount fix").first().click();
    const turn = page.locator(".message", { hasText: "I'll look at how the cart computes its total." });
    await turn.waitFor();
    await turn.locator(".message__detail-btn").click();
    await page.locator(".detail-items__section-label", { hasText: "Items (" }).waitFor();
    const edit = page.locator(".detail-item", { has: page.locator(".detail-item__name", { hasText: /^Edit$/ }) });
    await edit.locator(".detail-item__header").click();
    await edit.locator(".detail-item__diff-line--added").first().waitFor();
    await shot("session-example-edit");
    const agent = page.locator(".detail-item", { has: page.locator(".detail-item__chevron--panel") }).first();
    await agent.locator(".detail-item__header").click();
    await page.locator(".agent-panel .message").first().waitFor();
    assert.equal(await page.locator(".agent-panel .message").count(), 2);
    await page.keyboard.press("Enter");
    await page.locator(".agent-panel .message-detail__header").waitFor();
    await shot("session-example-panel");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.locator(".keybind-bar", { hasText: "expand/collapse" }).waitFor();
  });

  test("coloured output and notices show without terminal codes; a prompt queued during a call follows its result; the older subagent shows", async ({ goto, page, shot }) => {
    await goto();
    await page.getByText("Why does the nightly scrape fail").first().click();
    // The /model notice, the prompt queued while the agent worked.
    await page.locator(".message", { hasText: "Kept model as Default" }).waitFor();
    await page.locator(".message", { hasText: "check the robots.txt too" }).waitFor();
    // The prompt was typed while the subagent ran and went to the agent with
    // its result: it follows the turn that holds the call, not inside it.
    const texts = await page.locator(".message").allTextContents();
    const turnAt = texts.findIndex((t) => t.includes("Let me run the scraper once"));
    const promptAt = texts.findIndex((t) => t.includes("check the robots.txt too"));
    assert.ok(turnAt >= 0 && promptAt === turnAt + 1, JSON.stringify(texts));
    await shot("session-queued-prompt");
    const turn = page.locator(".message", { hasText: "Let me run the scraper once without saving." });
    await turn.locator(".message__detail-btn").click();
    const bash = page.locator(".detail-item", { has: page.locator(".detail-item__name", { hasText: /^Bash$/ }) });
    await bash.locator(".detail-item__header").click();
    const output = bash.locator(".detail-item__section--output");
    await output.getByText("product pages: 0 of 48 parsed", { exact: false }).waitFor();
    const text = await output.textContent();
    assert.match(text, /scraper 0\.4\.2\n✓ listing pages: 12\n✗ product pages: 0 of 48 parsed/);
    assert.ok(!text.includes("\x1b") && !text.includes("[0m") && !text.includes("(B"), JSON.stringify(text));
    await shot("session-terminal-codes");
    // The subagent of the older layout, called in the same turn, opens in
    // its panel with its work.
    const agent = page.locator(".detail-item", { has: page.locator(".detail-item__chevron--panel") }).first();
    await agent.locator(".detail-item__header").click();
    await page.locator(".agent-panel .message").first().waitFor();
    assert.equal(await page.locator(".agent-panel .message").count(), 2);
    await shot("session-queued-prompt-subagent");
  });
});
