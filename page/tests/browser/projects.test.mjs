// The project tree and the picker's project filter wherever the projects
// folder is: a folder named in the environment rather than ~/.corvin/projects,
// and session paths of a WSL share as Windows sees them. (The tree under
// ~/.corvin/projects is in views.test.mjs.)

import { join } from "node:path";
import { assert, suite, transcript } from "./harness.mjs";

const alpha1 = transcript({ cwd: "/work/alpha" });
const alpha2 = transcript({ cwd: "/work/alpha" });
const beta = transcript({ cwd: "/work/beta" });
let projectsDir = "";

/** The tree's rows as "name count". */
async function treeRows(page) {
  return page
    .locator(".project-tree__item")
    .evaluateAll((rows) =>
      rows.map((r) => `${r.querySelector(".project-tree__name").textContent} ${r.querySelector(".project-tree__count").textContent}`),
    );
}

/** Selects the tree row named `name` and returns the texts of the picker's rows. */
async function pickProject(page, name, rows) {
  await page.locator(".project-tree__item", { has: page.locator(".project-tree__name", { hasText: new RegExp(`^${name}$`) }) }).click();
  await page.waitForFunction((n) => document.querySelectorAll(".picker__session").length === n, rows);
  return page.locator(".picker__session-preview").allTextContents();
}

suite(
  "projects in another folder",
  {
    home(home) {
      projectsDir = join(home.root, "transcripts");
      const write = (key, t, prompt) =>
        home.file(`../transcripts/${key}/${t.id}.jsonl`, [t.user(prompt), t.assistant("Done.")].join(""));
      write("-work-alpha", alpha1, "First alpha task");
      write("-work-alpha", alpha2, "Second alpha task");
      write("-work-beta", beta, "The beta task");
    },
    env: {
      get CORVIN_PROJECTS_DIR() {
        return projectsDir;
      },
    },
  },
  (test) => {
    test("the tree names each project folder and the filter keeps its sessions", async ({ goto, page, shot }) => {
      await goto();
      await page.locator(".picker__session").nth(2).waitFor();
      assert.deepEqual(await treeRows(page), ["All Projects 3", "alpha 2", "beta 1"]);
      assert.deepEqual(await pickProject(page, "beta", 1), ["The beta task"]);
      await shot("projects-other-folder");
      assert.deepEqual((await pickProject(page, "alpha", 2)).sort(), ["First alpha task", "Second alpha task"]);
      await pickProject(page, "All Projects", 3);
    });

    test("sessions of a WSL share, with backslashed paths, sort into the same projects", async ({ goto, page, shot }) => {
      // The list as the program reports it on Windows for a WSL distribution.
      await page.route("**/api/sessions", async (route) => {
        // A list asked for while the test ends finds its reply disposed:
        // nothing is left to answer then (the checks below see a real miss).
        try {
          const reply = await route.fetch();
          const rows = await reply.json();
          for (const row of rows) {
            const [folder, file] = row.path.split("/").slice(-2);
            row.path = `\\\\wsl.localhost\\Ubuntu\\home\\dev\\.corvin\\projects\\${folder}\\${file}`;
          }
          await route.fulfill({ response: reply, json: rows });
        } catch {
          // disposed
        }
      });
      await goto();
      await page.locator(".picker__session").nth(2).waitFor();
      assert.deepEqual(await treeRows(page), ["All Projects 3", "alpha 2", "beta 1"]);
      assert.deepEqual(await pickProject(page, "beta", 1), ["The beta task"]);
      await shot("projects-wsl-share");
    });
  },
);
