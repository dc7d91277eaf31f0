// The page's frame and side views against the real program with the
// example Corvin home: the picker and project tree with the keyboard, a live
// session, the debug viewer, the board of teams, the settings dialog and the
// zoom. Each flow ends with a screenshot.

import { join } from "node:path";
import { assert, suite, transcript, WAIT_MS } from "./harness.mjs";

const live = transcript({ cwd: "/work/live", start: Date.now() - 60_000 });
const other = transcript({ cwd: "/work/elsewhere" });
const worktree = transcript({ cwd: "/home/dev/webshop/.corvin/worktrees/fix-totals" });
let liveFile = "";
let otherRoot = "";

const WEBSHOP = "The cart total ignores discount codes";
const INFRA_TEAM = "Plan the Postgres 16 upgrade";

/** Goes to the picker's first row, then presses j until the selected row shows `text`. */
async function selectPickerRow(page, text) {
  for (let i = 0; i < 20; i++) await page.keyboard.press("k");
  for (let i = 0; i < 20; i++) {
    const selected = await page.locator(".picker__session--selected").textContent();
    if (selected?.includes(text)) return;
    await page.keyboard.press("j");
  }
  throw new Error(`no picker row shows ${JSON.stringify(text)}`);
}

/** Opens the session whose picker row shows `text` with the keyboard. */
async function openSession(page, text) {
  await page.locator(".picker__session").first().waitFor();
  await selectPickerRow(page, text);
  await page.keyboard.press("Enter");
  await page.locator(".message-list").waitFor();
}

suite(
  "views",
  {
    examples: true,
    home(home) {
      liveFile = home.session("-work-live", live.id, [
        live.user("Watch this session grow"),
        live.assistant("First answer of the live session."),
      ]);
      home.session("-home-dev-webshop--corvin-worktrees-fix-totals", worktree.id, [
        worktree.user("Round the totals in the worktree"),
        worktree.assistant("Rounded."),
      ]);
      otherRoot = join(home.home, "other-projects");
      home.file(
        `other-projects/-work-elsewhere/${other.id}.jsonl`,
        [other.user("A session in the other projects folder"), other.assistant("Found it.")].join(""),
      );
    },
  },
  (test) => {
    test("the tree and the picker with the keyboard: filter by project, then all again", async ({ goto, page, shot }) => {
      await goto();
      await page.locator(".picker__session").first().waitFor();
      const names = await page.locator(".project-tree__name").allTextContents();
      assert.deepEqual(names.slice(0, 1), ["All Projects"]);
      for (const project of ["exporter", "infra", "live", "notes-cli", "webshop"]) assert.ok(names.includes(project), names.join(","));
      // The worktree sits in a group under its project.
      const webshop = names.indexOf("webshop");
      assert.deepEqual(names.slice(webshop, webshop + 3), ["webshop", "corvin-worktrees", "fix-totals"]);
      await shot("picker-with-worktrees");

      // h gives the tree the focus; j moves the highlight; Enter selects.
      await page.keyboard.press("h");
      await page.locator(".project-tree--focused").waitFor();
      const infra = names.indexOf("infra");
      for (let i = 0; i < infra; i++) await page.keyboard.press("j");
      await page.keyboard.press("Enter");
      await page.locator(".project-tree--focused").waitFor({ state: "detached" });
      await page.waitForFunction(() => document.querySelectorAll(".picker__session").length === 2);
      assert.equal(await page.locator(".project-tree__item--selected .project-tree__name").textContent(), "infra");
      await shot("picker-with-tree");

      // "/" focuses the search, where j is typed, not a key.
      await page.keyboard.press("/");
      await page.keyboard.type("jq");
      assert.equal(await page.locator(".picker__search").inputValue(), "jq");
      await page.locator(".picker__empty", { hasText: "No matching sessions" }).waitFor();
      await page.locator(".picker__search").fill("");

      await page.locator(".project-tree__item", { hasText: "All Projects" }).click();
      await page.waitForFunction(() => document.querySelectorAll(".picker__session").length >= 7);

      // The sidebar is 180 pixels wide; its handle resizes it within 100 to 400.
      const width = () => page.locator(".project-tree").evaluate((e) => e.getBoundingClientRect().width);
      assert.equal(await width(), 180);
      const drag = async (dx) => {
        const handle = await page.locator(".resize-handle--horizontal").boundingBox();
        await page.mouse.move(handle.x + 2, handle.y + 200);
        await page.mouse.down();
        await page.mouse.move(handle.x + 2 + dx, handle.y + 200, { steps: 4 });
        await page.mouse.up();
      };
      await drag(60);
      assert.equal(await width(), 240);
      await drag(-400);
      assert.equal(await width(), 100);
    });

    test("opens a session from the picker with the keyboard and follows it live", async ({ goto, page, home, shot }) => {
      await goto();
      await openSession(page, "Watch this session grow");
      await page.getByText("First answer of the live session.").first().waitFor();
      assert.equal(await page.locator(".info-bar__project").textContent(), "live");
      assert.equal(await page.locator(".info-bar__session-id").textContent(), live.id);

      home.append(liveFile, live.user("Add one more step"), live.assistant("The extra step is in."));
      await page.getByText("The extra step is in.").first().waitFor({ timeout: WAIT_MS * 2 });
      await shot("message-list-live");

      // Enter opens the selected message's detail; q goes back.
      await page.keyboard.press("G");
      await page.keyboard.press("Enter");
      await page.getByText("The extra step is in.").first().waitFor();
      assert.ok(await page.locator(".keybind-bar", { hasText: "h/l" }).count());
      await shot("message-detail");
      await page.keyboard.press("q");
      await page.locator(".keybind-bar", { hasText: "expand/collapse" }).waitFor();

      // q in the list returns to the picker; there q returns to the list.
      await page.keyboard.press("q");
      await page.locator(".picker").waitFor();
      await page.keyboard.press("q");
      await page.locator(".info-bar").waitFor();
    });

    test("the debug viewer filters by level and text", async ({ goto, page, shot }) => {
      await goto();
      await openSession(page, "Cart discount fix");
      await page.keyboard.press("d");
      await page.locator(".debug-entry").first().waitFor();
      const total = await page.locator(".debug-entry").count();
      assert.equal(await page.locator(".debug-viewer__count").textContent(), `${total} / ${total}`);

      await page.locator(".debug-viewer__filter-btn", { hasText: "Warn+" }).click();
      const levels = await page.locator(".debug-entry__level").allTextContents();
      assert.ok(levels.length > 0 && levels.length < total, levels.join(","));
      for (const level of levels) assert.match(level, /^(Warn|Error)$/i);
      assert.equal(await page.locator(".debug-viewer__count").textContent(), `${levels.length} / ${total}`);

      // A text found only in an entry's extra lines keeps that entry; a click expands it.
      await page.locator(".debug-viewer__search").fill("attributeerror");
      assert.equal(await page.locator(".debug-entry").count(), 1);
      await page.locator(".debug-entry").click();
      await page.locator(".debug-entry__extra", { hasText: "AttributeError" }).waitFor();
      await shot("debug-viewer");

      // Escape in the field clears it and stays in the view; then Escape leaves.
      await page.locator(".debug-viewer__search").press("Escape");
      assert.equal(await page.locator(".debug-viewer__search").inputValue(), "");
      await page.locator(".debug-viewer").waitFor();
      await page.locator(".debug-viewer__title").click();
      await page.keyboard.press("Escape");
      await page.locator(".debug-viewer").waitFor({ state: "detached" });
    });

    test("the board of teams shows members and tasks", async ({ goto, page, shot }) => {
      await goto();
      await openSession(page, INFRA_TEAM);
      await page.locator(".view-toolbar__btn", { hasText: "Teams" }).waitFor();
      await page.keyboard.press("t");
      await page.locator(".team-board__title").first().waitFor();
      assert.ok((await page.locator(".team-member").count()) > 0);
      assert.ok((await page.locator(".team-task").count()) > 0);
      await shot("team-board");
      await page.keyboard.press("q");
      await page.locator(".team-board").waitFor({ state: "detached" });

      // Without teams, t does nothing and there is no Teams button.
      await page.keyboard.press("s");
      await openSession(page, "Cart discount fix");
      assert.equal(await page.locator(".view-toolbar__btn", { hasText: "Teams" }).count(), 0);
      await page.keyboard.press("t");
      assert.equal(await page.locator(".team-board").count(), 0);
    });

    test("zooms to 200% from the settings dialog and back", async ({ goto, page, shot }) => {
      await goto();
      await page.locator(".picker__session").first().waitFor();
      await page.locator('.view-toolbar__btn[title="Settings"]').click();
      await page.locator(".settings-modal__font-scale-btn", { hasText: "200%" }).click();
      assert.equal(await page.evaluate(() => document.documentElement.style.zoom), "2");
      assert.equal(await page.evaluate(() => localStorage.getItem("skrivo.fontScale")), "2");
      assert.equal(await page.locator(".settings-modal__font-scale-btn--active").textContent(), "200%");
      await page.keyboard.press("Escape");
      await page.locator(".popout-overlay").waitFor({ state: "detached" });
      await shot("zoom-200");

      // Zoomed, the sidebar's edge still follows the pointer.
      const edge = () => page.locator(".project-tree").evaluate((e) => e.getBoundingClientRect().right);
      const before = await edge();
      const handle = await page.locator(".resize-handle--horizontal").boundingBox();
      await page.mouse.move(handle.x + 2, handle.y + 100);
      await page.mouse.down();
      await page.mouse.move(handle.x + 62, handle.y + 100, { steps: 4 });
      await page.mouse.up();
      assert.equal(await edge(), before + 60);

      await page.locator('.view-toolbar__btn[title="Settings"]').click();
      await page.locator(".settings-modal__font-scale-btn", { hasText: "100%" }).click();
      assert.equal(await page.evaluate(() => document.documentElement.style.zoom), "1");
      await page.keyboard.press("Escape");
    });

    test("the settings dialog changes the projects folder and the list follows", async ({ goto, page, shot }) => {
      await goto();
      await page.getByText(WEBSHOP).first().waitFor();
      await page.locator('.view-toolbar__btn[title="Settings"]').click();
      const field = page.locator(".settings-modal__input");
      await page.locator(".settings-modal__hint--effective").waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.id), "projects-dir");

      // A folder that does not exist is refused, and the dialog stays open.
      await field.fill(join(otherRoot, "missing"));
      await page.locator(".settings-modal__btn--primary").click();
      await page.locator(".settings-modal__error", { hasText: "missing" }).waitFor();

      await field.fill(`  ${otherRoot}  `);
      assert.equal(await page.locator(".settings-modal__error").count(), 0);
      await shot("settings-dialog");
      await field.press("Enter");
      await page.locator(".popout-overlay").waitFor({ state: "detached" });
      await page.getByText("A session in the other projects folder").first().waitFor();
      await page.getByText(WEBSHOP).waitFor({ state: "detached" });

      // Reset to Default brings the first folder back.
      await page.locator('.view-toolbar__btn[title="Settings"]').click();
      await page.locator(".settings-modal__hint--effective", { hasText: "other-projects" }).waitFor();
      await page.locator(".settings-modal__btn--secondary").click();
      await page.locator(".popout-overlay").waitFor({ state: "detached" });
      await page.getByText(WEBSHOP).first().waitFor();
    });
  },
);

let realProjects = "";

suite(
  "first start",
  {
    examples: true,
    home(home) {
      realProjects = home.projects;
    },
    env: { HOME: "/nonexistent-skrivo-home", CORVIN_PROJECTS_DIR: "/nonexistent-skrivo-home/projects" },
  },
  (test) => {
    test("a missing projects folder opens the settings dialog, and choosing one lists its sessions", async ({ goto, page }) => {
      await goto();
      await page.locator(".settings-modal__hint--missing", { hasText: "Not found:" }).waitFor();
      await page.locator(".picker__empty", { hasText: "No sessions found" }).waitFor();
      // Keys go to the dialog, not to the views behind it.
      await page.locator(".settings-modal__title").click();
      await page.keyboard.press("h");
      assert.equal(await page.locator(".project-tree--focused").count(), 0);
      await page.locator(".settings-modal__input").fill(realProjects);
      await page.locator(".settings-modal__btn--primary").click();
      await page.locator(".popout-overlay").waitFor({ state: "detached" });
      await page.getByText(WEBSHOP).first().waitFor();
    });
  },
);
