// The page against the real program: it loads, lists the sessions, opens
// one, follows lines appended to it, keeps the links rule and the zoom.
// Tests use the texts a person sees, so they keep working when views change.

import { assert, suite, transcript, WAIT_MS } from "./harness.mjs";

const talk = transcript({ cwd: "/work/demo" });
let sessionFile = "";

suite(
  "page",
  {
    home(home) {
      sessionFile = home.session("-work-demo", talk.id, [
        talk.user("Make the flaky login test reliable", { permissionMode: "default" }),
        talk.assistant("The login test waits on a timer; I will wait on the response instead."),
      ]);
    },
  },
  (test) => {
    test("lists sessions, opens one, and shows appended lines live", async ({ goto, page, home, shot }) => {
      await goto();
      assert.equal(await page.title(), "Skrivo");
      await page.getByText("Make the flaky login test reliable").first().click();
      await page.getByText("I will wait on the response instead").first().waitFor();
      await shot("page-session-open");
      home.append(sessionFile, talk.user("Now run it a hundred times"), talk.assistant("All hundred runs passed."));
      await page.getByText("All hundred runs passed.").first().waitFor({ timeout: WAIT_MS * 2 });
    });

    test("reopens the session after the page reloads itself", async ({ goto, page }) => {
      await goto();
      await page.evaluate((path) => sessionStorage.setItem("skrivo.pendingRestore", JSON.stringify({ sessionPath: path })), sessionFile);
      await page.reload();
      await page.getByText("I will wait on the response instead").first().waitFor();
      assert.equal(await page.evaluate(() => sessionStorage.getItem("skrivo.pendingRestore")), null);
    });

    test("the 25th session opened from the picker reloads the page and opens again after it", async ({ goto, page }) => {
      await goto();
      await page.evaluate(() => (window.__sameDocument = true));
      const openFromPicker = async () => {
        await page.locator(".picker__session").first().click();
        await page.getByText("I will wait on the response instead").first().waitFor();
      };
      for (let i = 1; i < 25; i++) {
        await openFromPicker();
        await page.keyboard.press("q");
        await page.locator(".picker__session").first().waitFor();
      }
      assert.equal(await page.evaluate(() => window.__sameDocument), true);
      const reloaded = page.waitForEvent("load");
      await page.locator(".picker__session").first().click();
      await reloaded;
      await page.getByText("I will wait on the response instead").first().waitFor();
      assert.equal(await page.evaluate(() => window.__sameDocument), undefined);
      assert.equal(await page.evaluate(() => sessionStorage.getItem("skrivo.pendingRestore")), null);
      // The counter starts again after the reload.
      await page.evaluate(() => (window.__sameDocument = "after the reload"));
      await page.keyboard.press("q");
      await openFromPicker();
      assert.equal(await page.evaluate(() => window.__sameDocument), "after the reload");
    });

    test("web links open outside the page, fragments stay, others are cancelled", async ({ goto, page, context, origin }) => {
      await goto();
      await page.evaluate(() => {
        for (const [index, [id, href]] of [
          ["web", "https://example.invalid/docs"],
          ["frag", "#part"],
          ["script", "javascript:document.title='hijacked'"],
          ["relative", "other.html"],
        ].entries()) {
          const a = document.createElement("a");
          a.id = id;
          a.href = href;
          a.textContent = id;
          a.style.cssText = `position:fixed;left:0;top:${index * 24}px;z-index:99;background:#000`;
          document.body.append(a);
        }
      });
      // The machine reaches no outside host: the address answers from here.
      await context.route("https://example.invalid/**", (route) => route.fulfill({ body: "outside" }));
      const popup = context.waitForEvent("page");
      await page.click("#web");
      const opened = await popup;
      await opened.waitForLoadState();
      assert.equal(opened.url(), "https://example.invalid/docs");
      assert.equal(await opened.evaluate(() => window.opener), null);
      assert.equal(page.url(), `${origin}/`);
      await page.click("#frag");
      assert.equal(page.url(), `${origin}/#part`);
      await page.click("#script");
      await page.click("#relative");
      assert.equal(await page.title(), "Skrivo");
      assert.equal(page.url(), `${origin}/#part`);
    });

    test("the stored zoom applies to the whole page; a bad value gives 1", async ({ goto, page }) => {
      await goto();
      const zoomAfter = async (stored) => {
        await page.evaluate((v) => localStorage.setItem("skrivo.fontScale", v), stored);
        await page.reload();
        await page.waitForFunction(() => document.documentElement.style.zoom !== "");
        return page.evaluate(() => document.documentElement.style.zoom);
      };
      assert.equal(await zoomAfter("1.25px"), "1.25");
      assert.equal(await zoomAfter("9"), "2");
      assert.equal(await zoomAfter("wide"), "1");
    });
  },
);

suite("empty home", {}, (test) => {
  test("shows the themed frame with no sessions", async ({ goto, page, shot }) => {
    await goto();
    const look = await page.evaluate(() => {
      const style = getComputedStyle(document.body);
      return { background: style.backgroundColor, color: style.color, size: style.fontSize };
    });
    assert.deepEqual(look, { background: "rgb(26, 26, 46)", color: "rgb(208, 208, 208)", size: "13px" });
    await shot("empty-frame");
  });
});

suite("embedded page", { env: { SKRIVO_STATIC_DIR: undefined } }, (test) => {
  test("without a static folder the program serves the page it embeds", async ({ goto, page, origin }) => {
    await goto();
    assert.equal(await page.title(), "Skrivo");
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, "rgb(26, 26, 46)");
    const index = await (await fetch(`${origin}/`)).text();
    const assets = [...index.matchAll(/"(\/assets\/[^"]+)"/g)].map((m) => m[1]);
    assert.equal(assets.length, 2, index);
    for (const path of assets) assert.equal((await fetch(origin + path)).status, 200, path);
  });
});
