// The board of teams and the debug viewer on fixed records (no backend):
// the cases the example data does not hold.

import { assert, suite } from "./harness.mjs";

const PAGE = "/tests/browser/side/index.html";

suite("side views", { static: "tests/browser/side/index.html" }, (test) => {
  test("the board shows live teams with member colours and task states", async ({ goto, page, shot }) => {
    await goto(`${PAGE}#teams`);
    assert.deepEqual(await page.locator(".team-board__title").allTextContents(), ["review-crew", "Team"]);
    assert.deepEqual(await page.locator(".team-board__section-title").allTextContents(), ["Members (3)", "Tasks (4)"]);
    const dots = await page.locator(".team-member__dot").evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
    // green by a name in any case; unknown and missing colours are the accent blue
    assert.deepEqual(dots, ["rgb(135, 215, 135)", "rgb(95, 175, 255)", "rgb(95, 175, 255)"]);
    assert.equal(await page.locator(".team-member__ongoing").count(), 1);
    const tasks = await page.locator(".team-task").evaluateAll((rows) =>
      rows.map((row) => [
        row.querySelector(".team-task__status-icon").className,
        row.querySelector(".team-task__status-icon .icon").getAttribute("class"),
        row.querySelector(".team-task__status-badge").textContent,
        row.querySelector(".team-task__owner")?.textContent ?? "",
      ]),
    );
    assert.deepEqual(tasks, [
      ["team-task__status-icon team-task__status-icon--completed", "icon icon--status-done", "completed", " alice"],
      ["team-task__status-icon team-task__status-icon--in_progress", "icon icon--status-progress", "in_progress", " bob"],
      ["team-task__status-icon team-task__status-icon--pending", "icon icon--status-pending", "pending", ""],
      ["team-task__status-icon team-task__status-icon--in_progress", "icon icon--status-pending", "in  progress", ""],
    ]);
    await shot("team-board-states");
  });

  test("a board of deleted teams says so", async ({ goto, page }) => {
    await goto(`${PAGE}#deleted-teams`);
    assert.equal(await page.locator(".empty-state__text").textContent(), "No active teams");
  });

  test("the debug viewer: levels, counts, selection and expansion", async ({ goto, page }) => {
    await goto(`${PAGE}#debug`);
    const levels = () => page.locator(".debug-entry__level").evaluateAll((els) => els.map((e) => e.className));
    assert.deepEqual(await levels(), [
      "debug-entry__level debug-entry__level--debug",
      "debug-entry__level debug-entry__level--warn",
      "debug-entry__level debug-entry__level--error",
      "debug-entry__level debug-entry__level--debug",
    ]);
    assert.deepEqual(await page.locator(".debug-entry__count").allTextContents(), ["×3"]);

    // Expand all opens the entries with extra lines; a click on one closes it.
    await page.evaluate(() => window.sideFixture.actions.current.expandAll());
    assert.equal(await page.locator(".debug-entry__extra").count(), 2);
    await page.locator(".debug-entry", { hasText: "Bash failed" }).click();
    assert.equal(await page.locator(".debug-entry__extra").count(), 1);
    assert.equal(await page.locator(".debug-entry--selected .debug-entry__message").textContent(), "Bash failed");

    // A shrinking list keeps the selection on its last entry; a level click collapses all.
    await page.locator(".debug-entry", { hasText: "Plain line" }).click();
    await page.locator(".debug-viewer__filter-btn", { hasText: "Error" }).click();
    assert.equal(await page.locator(".debug-entry--selected .debug-entry__message").textContent(), "Bash failed");
    assert.equal(await page.locator(".debug-entry__extra").count(), 0);
    assert.equal(await page.locator(".debug-viewer__count").textContent(), "1 / 4");

    // Typing selects the first entry; nothing matching says so.
    await page.locator(".debug-viewer__filter-btn", { hasText: "All" }).click();
    await page.locator(".debug-entry", { hasText: "Plain line" }).click();
    await page.locator(".debug-viewer__search").fill("e");
    assert.equal(await page.locator(".debug-entry").first().getAttribute("class"), "debug-entry debug-entry--selected");
    await page.locator(".debug-viewer__search").fill("nothing like it");
    assert.equal(await page.locator(".picker__empty").textContent(), "No matching entries");
  });
});
