// Reading a session in the page served by the real program: a long session
// opens at its last message and loads its first window when scrolled to the
// top; transcript markup stays text in the detail view.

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
});
