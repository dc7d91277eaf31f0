// By hand: node tests/browser/session/bench.mjs SKRIVO_BINARY DIST_DIR
//
// A session of 5,000 display messages whose tool calls return large
// results: the time from the click in the session list to its last message
// on screen, and the longest main-thread task while the list is scrolled
// from the bottom to the top. Prints one line of key=value figures.

import { resolve } from "node:path";
import { CorvinHome, launchBrowser, startSkrivo, transcript } from "../harness.mjs";

const [binary, dist] = process.argv.slice(2).map((p) => resolve(p));
const TURNS = Number(process.env.BENCH_TURNS ?? 2500);
const RESULT_BYTES = Number(process.env.BENCH_RESULT_BYTES ?? 16 * 1024);
const WHEEL_PX = Number(process.env.BENCH_WHEEL_PX ?? 1500);

const home = new CorvinHome();
const t = transcript({ cwd: "/work/bench" });
const lines = [];
const result = "x".repeat(RESULT_BYTES - 40) + "\n" + "log line\n".repeat(4);
for (let i = 0; i < TURNS; i++) {
  lines.push(t.user(i === 0 ? "Bench: first prompt" : `Prompt ${i}`));
  const id = `toolu_${i}`;
  lines.push(t.assistant([{ type: "tool_use", id, name: "Bash", input: { command: `make step-${i}` } }], { stopReason: "tool_use" }));
  lines.push(t.toolResult(id, result));
  lines.push(t.assistant(`Done with step ${i}`));
}
const path = home.session("-work-bench", t.id, lines);
const server = await startSkrivo({ binary, dist, home });
const browser = await launchBrowser();
try {
  const page = await (await browser.newContext({ viewport: { width: 1200, height: 800 } })).newPage();
  await page.goto(server.origin + "/");
  const row = page.getByText("Bench: first prompt").first();
  await row.waitFor({ timeout: 60_000 });
  const count = await page.evaluate(async (p) => {
    const reply = await fetch("/api/session/load", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ path: p, start: 0, limit: 0 }),
    }).catch(() => null);
    return reply && reply.ok ? (await reply.json()).count : -1;
  }, path);
  await page.evaluate(() => {
    window.benchTasks = [];
    new PerformanceObserver((list) => window.benchTasks.push(...list.getEntries())).observe({
      type: "longtask",
      buffered: true,
    });
  });
  // Measured in the page: from the click event to the first frame that shows
  // the last message.
  await page.evaluate((last) => {
    window.benchOpen = new Promise((resolveOpen) => {
      document.addEventListener(
        "click",
        () => {
          const t0 = performance.now();
          const check = () => {
            const shown = [...document.querySelectorAll(".message__content")].some((el) => el.textContent === last);
            if (shown) resolveOpen(performance.now() - t0);
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        },
        { capture: true, once: true },
      );
    });
  }, `Done with step ${TURNS - 1}`);
  const clicked = Date.now();
  await row.click();
  await page.getByText(`Done with step ${TURNS - 1}`, { exact: true }).waitFor({ timeout: 60_000 });
  const openMs = Math.round(await page.evaluate(() => window.benchOpen));
  const calls = await page.evaluate((t0) =>
    performance
      .getEntriesByType("resource")
      .filter((e) => e.name.includes("/api/") && e.startTime >= t0)
      .map((e) => `${e.name.split("/api/")[1]}@${Math.round(e.startTime - t0)}+${Math.round(e.duration)}`),
    await page.evaluate(() => performance.now()) - (Date.now() - clicked),
  );
  const openTask = await page.evaluate(() => Math.max(0, ...window.benchTasks.map((e) => e.duration)));

  // Tasks of the opening may still be reported late: only those that start
  // after this point count for the scrolling.
  const scrollFrom = await page.evaluate(() => performance.now());
  const cdp = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
    await cdp.send("Profiler.start");
  }
  await page.locator(".message-list__scroller").hover();
  const scrollStart = Date.now();
  const first = page.locator(".message__content", { hasText: "Bench: first prompt" });
  let wheels = 0;
  while ((await first.count()) === 0 && Date.now() - scrollStart < 600_000) {
    await page.mouse.wheel(0, -WHEEL_PX);
    await page.waitForTimeout(16);
    wheels++;
  }
  const scrollMs = Date.now() - scrollStart;
  if (cdp) {
    // Self time by function, to stderr: where the scrolling's main-thread time goes.
    const { profile } = await cdp.send("Profiler.stop");
    const self = new Map();
    const dt = profile.timeDeltas ?? [];
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    profile.samples.forEach((id, i) => {
      const n = byId.get(id);
      const key = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}:${n.callFrame.columnNumber}`;
      self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
    });
    for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.error(`${ms.toFixed(0).padStart(6)} ms  ${key}`);
  }
  const tasks = await page.evaluate(
    (from) => window.benchTasks.filter((e) => e.startTime >= from).map((e) => e.duration),
    scrollFrom,
  );
  console.log(
    [
      `messages=${count}`,
      `file_mb=${(lines.join("").length / 1e6).toFixed(1)}`,
      `open_ms=${openMs}`,
      `open_longest_task_ms=${Math.round(openTask)}`,
      `open_calls=${calls.join(",")}`,
      `scroll_ms=${scrollMs}`,
      `wheels=${wheels}`,
      `scroll_long_tasks=${tasks.length}`,
      `scroll_longest_task_ms=${Math.round(Math.max(0, ...tasks))}`,
    ].join(" "),
  );
} finally {
  await browser.close();
  await server.stop();
  home.remove();
}
