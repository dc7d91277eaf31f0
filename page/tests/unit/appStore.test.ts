import { describe, expect, it, vi } from "vitest";
import { createAppController, createSettingsCalls, RELOAD_EVERY } from "../../src/stores/appStore";
import {
  FONT_SCALE_KEY,
  PENDING_RESTORE_KEY,
  parseFontScale,
  takePendingRestore,
  type KeyValueStorage,
} from "../../src/stores/persist";
import { createPickerStore } from "../../src/stores/pickerStore";
import { createSessionStore } from "../../src/stores/sessionStore";
import { FakeBackend, flush, type Answer } from "./fakeBackend";
import { row, view } from "./sessions";

class MemoryStorage implements KeyValueStorage {
  items = new Map<string, string>();
  failWrites = false;
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error("QuotaExceededError");
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

const working: Answer = (name, args) => {
  switch (name) {
    case "get_settings":
      return { value: { projects_dir: null, default_dir: "/h", effective_dir: "/h", effective_dir_exists: true, wsl_distros: [] } };
    case "get_project_dirs":
      return { value: ["/h/p"] };
    case "discover_sessions":
      return { value: [row("/h/p/a.jsonl")] };
    case "load_session":
      return { value: view(String(args.path), 3, Number(args.start), Number(args.limit)) };
    default:
      return { value: null };
  }
};

function setup(answer: Answer = working, timedSleep = false) {
  const fake = new FakeBackend(answer);
  const logged: [string, unknown][] = [];
  const log = (text: string, error: unknown) => logged.push([text, error]);
  const local = new MemoryStorage();
  const session = new MemoryStorage();
  const zooms: number[] = [];
  const events = { reloads: 0, slept: 0 };
  const sessionStore = createSessionStore(fake, log);
  const picker = createPickerStore(fake, log);
  const app = createAppController({
    caller: fake,
    session: sessionStore,
    picker,
    localStorage: local,
    sessionStorage: session,
    applyZoom: (z) => zooms.push(z),
    reload: () => events.reloads++,
    sleep: async (ms) => {
      events.slept += ms;
      if (timedSleep) await new Promise((resolve) => setTimeout(resolve, ms));
    },
    log,
  });
  return { fake, logged, local, session, zooms, events, sessionStore, picker, app };
}

describe("stored values", () => {
  it("reads the zoom factor from the start of the stored text", () => {
    const cases: [string | null, number][] = [
      [null, 1],
      ["", 1],
      ["abc", 1],
      ["x1.5", 1],
      ["Infinity", 1],
      ["NaN", 1],
      ["5", 2],
      ["0.5", 0.8],
      ["1.25xyz", 1.25],
      ["  1.1", 1.1],
      ["-3", 0.8],
      ["1e0", 1],
    ];
    for (const [text, zoom] of cases) expect([text, parseFontScale(text)]).toEqual([text, zoom]);
  });

  it("takes the pending restore once, dropping malformed values", () => {
    const cases: [string, string | null][] = [
      ['{"sessionPath":"/s.jsonl"}', "/s.jsonl"],
      ['{"sessionPath":""}', ""],
      ["not json", null],
      ['{"sessionPath":5}', null],
      ['{"path":"/s"}', null],
      ['["/s"]', null],
      ["null", null],
      ['"/s"', null],
    ];
    for (const [text, expected] of cases) {
      const storage = new MemoryStorage();
      storage.setItem(PENDING_RESTORE_KEY, text);
      expect([text, takePendingRestore(storage)]).toEqual([text, expected]);
      expect(storage.getItem(PENDING_RESTORE_KEY)).toBeNull();
    }
    expect(takePendingRestore(new MemoryStorage())).toBeNull();
  });
});

describe("start of the page", () => {
  it("applies the stored zoom, discovers, and reopens the pending session without counting it", async () => {
    const s = setup();
    s.local.setItem(FONT_SCALE_KEY, "1.5");
    s.session.setItem(PENDING_RESTORE_KEY, '{"sessionPath":"/h/p/a.jsonl"}');
    await s.app.start();
    await flush();
    expect(s.zooms).toEqual([1.5]);
    expect(s.app.getState()).toMatchObject({ zoom: 1.5, view: "list", settingsOpen: false });
    expect(s.sessionStore.getState()).toMatchObject({ sessionPath: "/h/p/a.jsonl", count: 3, loading: false });
    expect(s.picker.getState().sessions).toHaveLength(1);
    expect(s.app.pickerOpens()).toBe(0);
    expect(s.session.getItem(PENDING_RESTORE_KEY)).toBeNull();
    expect(s.fake.log()).toContain('watch_picker {"projectDirs":["/h/p"]}');
  });

  it("opens the settings dialog when the settings fail or name a missing folder", async () => {
    for (const settings of [{ error: "poisoned" }, { value: { effective_dir_exists: false } }]) {
      const s = setup((name) => (name === "get_settings" ? settings : { value: null }));
      await s.app.start();
      expect(s.app.getState().settingsOpen).toBe(true);
      expect(s.fake.log()).toEqual(["get_settings"]);
      expect(s.logged).toEqual([]);
    }
  });

  it("rediscovers: logs a failed directory list, clears the list when there is none", async () => {
    const s = setup((name) => (name === "get_project_dirs" ? { error: "no home directory" } : { value: [] }));
    await s.app.rediscover();
    expect(s.logged).toEqual([["Failed to get project dirs:", "no home directory"]]);
    s.fake.answer = () => ({ value: [] });
    await s.app.rediscover();
    expect(s.fake.log().slice(-2)).toEqual(["get_project_dirs", "unwatch_picker"]);
  });
});

describe("zoom", () => {
  it("clamps, applies and stores every change; a failed write is ignored", () => {
    const s = setup();
    s.app.setZoom(3);
    s.app.setZoom(1.25);
    s.local.failWrites = true;
    s.app.setZoom(0.1);
    expect(s.zooms).toEqual([2, 1.25, 0.8]);
    expect(s.local.getItem(FONT_SCALE_KEY)).toBe("1.25");
    expect(s.app.getState().zoom).toBe(0.8);
  });
});

describe("reload rule", () => {
  it("opens the first 24 at once and reloads on the 25th, after the calls settle", async () => {
    vi.useFakeTimers();
    try {
      const s = setup((name) => (name === "load_session" ? undefined : { value: null }), true);
      for (let i = 1; i < RELOAD_EVERY; i++) await s.app.openSessionFromPicker(`/s${i}`);
      expect(s.events.reloads).toBe(0);
      expect(s.sessionStore.getState().sessionPath).toBe("/s24");

      const pending = s.fake.pending("load_session");
      expect(pending.length).toBeGreaterThan(0);
      const opening = s.app.openSessionFromPicker("/s25");
      await vi.advanceTimersByTimeAsync(500);
      expect(s.session.getItem(PENDING_RESTORE_KEY)).toBe('{"sessionPath":"/s25"}');
      expect(s.events.reloads).toBe(0);
      for (const call of pending) call.reject("gone");
      await vi.advanceTimersByTimeAsync(50);
      await opening;
      expect(s.events.reloads).toBe(1);
      expect(s.events.slept).toBeLessThan(3000);
      expect(s.sessionStore.getState().sessionPath).toBe("/s24");
    } finally {
      vi.useRealTimers();
    }
  });

  it("gives up waiting after 3 s and reloads anyway", async () => {
    const s = setup((name) => (name === "load_session" ? undefined : { value: null }));
    for (let i = 1; i <= RELOAD_EVERY; i++) await s.app.openSessionFromPicker(`/s${i}`);
    expect(s.events.slept).toBe(3000);
    expect(s.events.reloads).toBe(1);
  });

  it("opens at once when the session to restore cannot be stored, and tries again next time", async () => {
    const s = setup();
    s.session.failWrites = true;
    for (let i = 1; i <= RELOAD_EVERY; i++) await s.app.openSessionFromPicker(`/s${i}`);
    expect(s.events.reloads).toBe(0);
    expect(s.sessionStore.getState().sessionPath).toBe("/s25");
    s.session.failWrites = false;
    await s.app.openSessionFromPicker("/s26");
    expect(s.events.reloads).toBe(1);
  });
});

describe("opening a session", () => {
  it("selects the last message in the change that ends the load; a newer open wins", async () => {
    const counts: Record<string, number> = { "/long": 250, "/empty": 0, "/short": 2 };
    const s = setup((name, args) =>
      name === "load_session"
        ? { value: view(String(args.path), counts[String(args.path)], Number(args.start), Number(args.limit)) }
        : working(name, args),
    );
    const seen: [boolean, number][] = [];
    s.sessionStore.subscribe(() => seen.push([s.sessionStore.getState().loading, s.app.getState().selectedMessage]));
    s.app.openSession("/long");
    expect(s.app.getState()).toMatchObject({ view: "list", selectedMessage: 0 });
    await flush();
    expect(s.app.getState().selectedMessage).toBe(249);
    // The list never sees the loaded session with the old selection.
    expect(seen.filter(([loading]) => !loading).map(([, selected]) => selected)).toEqual([249]);

    s.app.setState({ selectedMessage: 7 });
    s.app.openSession("/empty");
    await flush();
    expect(s.app.getState().selectedMessage).toBe(0);

    // A session replaced while it loads leaves the selection to the newer one.
    s.fake.answer = () => undefined;
    s.app.openSession("/long");
    s.app.openSession("/short");
    for (const call of s.fake.pending("unwatch_session")) call.resolve(null);
    await flush();
    const [stale, fresh] = s.fake.pending("load_session");
    fresh.resolve(view("/short", 2, 0, 0));
    await flush();
    for (const call of s.fake.pending("load_session")) if (call !== stale) call.resolve(view("/short", 2, 0, 100));
    await flush();
    stale.resolve(view("/long", 250, 0, 0));
    await flush();
    expect(s.sessionStore.getState()).toMatchObject({ sessionPath: "/short", loading: false, count: 2 });
    expect(s.app.getState().selectedMessage).toBe(1);
  });
});

describe("detail", () => {
  it("shows the whole message, or the failed mark, for the latest request only", async () => {
    const s = setup();
    await s.sessionStore.loadSession("/s");
    s.fake.answer = () => undefined;
    const first = s.app.openDetail(1);
    expect(s.app.getState()).toMatchObject({ view: "detail", selectedMessage: 1, detailMessage: null, detailFailed: false });
    expect(s.sessionStore.getMessage(1)).toBeUndefined();
    const second = s.app.openDetail(2);
    const [call1, call2] = s.fake.pending("load_message");
    call2.resolve(null);
    await second;
    call1.resolve({ content: "stale" });
    await first;
    expect(s.app.getState()).toMatchObject({ selectedMessage: 2, detailMessage: null, detailFailed: true });
  });
});

describe("settings calls", () => {
  it("saves the trimmed folder, then the distributions, and shows the last view", async () => {
    const fake = new FakeBackend((name) => (name === "set_wsl_distros" ? { value: null } : { value: { effective_dir: "/x" } }));
    let rediscovered = 0;
    const calls = createSettingsCalls(fake, async () => void rediscovered++);
    expect(await calls.save("  ", ["Debian"])).toEqual({ effective_dir: "/x" });
    expect(await calls.save(" /x ", [])).toEqual({ effective_dir: "/x" });
    expect(fake.log()).toEqual([
      'set_projects_dir {"path":null}',
      'set_wsl_distros {"distros":["Debian"]}',
      'set_projects_dir {"path":"/x"}',
      'set_wsl_distros {"distros":[]}',
    ]);
    expect(rediscovered).toBe(2);

    fake.answer = (name) => (name === "set_projects_dir" ? { error: "path does not exist: /y" } : { value: null });
    await expect(calls.save("/y", [])).rejects.toBe("path does not exist: /y");
    expect(fake.log().at(-1)).toBe('set_projects_dir {"path":"/y"}');
    expect(rediscovered).toBe(2);
  });

  it("loads both lists even when the first fails, logging each failure", async () => {
    const fake = new FakeBackend((name) => (name === "get_settings" ? { error: "poisoned" } : { value: null }));
    const logged: [string, unknown][] = [];
    const calls = createSettingsCalls(fake, async () => {}, (t, e) => logged.push([t, e]));
    expect(await calls.load()).toEqual({ settings: null, distros: [] });
    fake.answer = (name) => (name === "list_wsl_distros" ? { error: "wsl failed" } : { value: { wsl_distros: [] } });
    expect(await calls.load()).toEqual({ settings: { wsl_distros: [] }, distros: null });
    expect(logged).toEqual([
      ["Failed to load settings:", "poisoned"],
      ["Failed to list WSL distros:", "wsl failed"],
    ]);
  });
});
