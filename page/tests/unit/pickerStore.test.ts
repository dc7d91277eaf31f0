import { describe, expect, it, vi } from "vitest";
import { createPickerStore, filterSessions } from "../../src/stores/pickerStore";
import { FakeBackend } from "./fakeBackend";
import { row } from "./sessions";

function setup(answer: ConstructorParameters<typeof FakeBackend>[0]) {
  const fake = new FakeBackend(answer);
  const logged: [string, unknown][] = [];
  const picker = createPickerStore(fake, (text, error) => logged.push([text, error]));
  return { fake, picker, logged };
}

describe("session list", () => {
  it("discovers, then watches the same directories; a failure neither stores nor watches", async () => {
    const rows = [row("/p/a.jsonl")];
    const { fake, picker, logged } = setup(() => ({ value: rows }));
    const done = picker.discoverSessions(["/p"]);
    expect(picker.getState().loading).toBe(true);
    await done;
    expect(fake.log()).toEqual(['discover_sessions {"projectDirs":["/p"]}', 'watch_picker {"projectDirs":["/p"]}']);
    expect(picker.getState()).toMatchObject({ sessions: rows, loading: false, lastDirs: ["/p"] });

    fake.calls = [];
    fake.answer = () => ({ error: "discovery failed" });
    await picker.discoverSessions(["/q"]);
    expect(fake.log()).toEqual(['discover_sessions {"projectDirs":["/q"]}']);
    expect(picker.getState()).toMatchObject({ sessions: rows, loading: false, lastDirs: ["/q"] });
    expect(logged).toEqual([["Failed to discover sessions:", "discovery failed"]]);
  });

  it("refreshes only after a discovery, without a new watch", async () => {
    const { fake, picker, logged } = setup(() => ({ value: [] }));
    await picker.refresh();
    expect(fake.calls).toEqual([]);
    await picker.discoverSessions(["/p"]);
    fake.calls = [];
    fake.answer = () => ({ value: [row("/p/new.jsonl")] });
    await picker.refresh();
    expect(fake.log()).toEqual(['discover_sessions {"projectDirs":["/p"]}']);
    expect(picker.getState().sessions.map((r) => r.path)).toEqual(["/p/new.jsonl"]);
    fake.answer = () => ({ error: "busy" });
    await picker.refresh();
    expect(logged).toEqual([["Failed to refresh sessions:", "busy"]]);
  });

  it("answers picker-refresh with the current directories, falling back to the last ones", async () => {
    let dirsFail = false;
    const { fake, picker } = setup((name, args) => {
      if (name === "get_project_dirs") return dirsFail ? { error: "poisoned" } : { value: ["/p", "/q"] };
      if (name === "discover_sessions") return { value: (args.projectDirs as string[]).map((d) => row(`${d}/x.jsonl`)) };
      return { value: null };
    });
    await picker.handlePickerRefresh();
    expect(picker.getState().sessions.map((r) => r.path)).toEqual(["/p/x.jsonl", "/q/x.jsonl"]);
    expect(picker.getState().lastDirs).toEqual(["/p", "/q"]);

    dirsFail = true;
    fake.calls = [];
    await picker.handlePickerRefresh();
    expect(fake.log()).toEqual(["get_project_dirs", 'discover_sessions {"projectDirs":["/p","/q"]}']);

    // The retry's own failure is logged with the error alone.
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      fake.answer = (name) => (name === "get_project_dirs" ? { value: ["/r"] } : { error: "scan failed" });
      fake.calls = [];
      await picker.handlePickerRefresh();
      expect(fake.log()).toEqual([
        "get_project_dirs",
        'discover_sessions {"projectDirs":["/r"]}',
        'discover_sessions {"projectDirs":["/r"]}',
      ]);
      expect(errors.mock.calls).toEqual([["scan failed"]]);
    } finally {
      errors.mockRestore();
    }
  });

  it("marks the open session's row live only when the flag differs", () => {
    const { picker } = setup(() => ({ value: null }));
    const a = row("/a");
    picker.getState().sessions.push(a);
    const before = picker.getState().sessions;
    picker.updateSessionOngoing("/a", false);
    picker.updateSessionOngoing("/missing", true);
    expect(picker.getState().sessions).toBe(before);
    picker.updateSessionOngoing("/a", true);
    expect(picker.getState().sessions[0]).toEqual({ ...a, is_ongoing: true });
    expect(a.is_ongoing).toBe(false);
  });

  it("clears the list and the watch when no project directory is left", async () => {
    const { fake, picker } = setup(() => ({ value: [row("/p/a.jsonl")] }));
    await picker.discoverSessions(["/p"]);
    picker.clear();
    expect(picker.getState()).toMatchObject({ sessions: [], lastDirs: null });
    expect(fake.log().at(-1)).toBe("unwatch_picker");
  });
});

describe("picker filter", () => {
  const sessions = [
    row("C:\\Users\\dev\\.corvin\\projects\\K\\one.jsonl", { name: "Release Notes", first_message: "fix the build" }),
    row("C:\\Users\\dev\\.corvin\\projects\\K-extra\\two.jsonl", { first_message: "Write TESTS", model: "corvin-grande-4" }),
    row("/srv/transcripts/K/three.jsonl", { session_id: "abc-123" }),
    row("/home/dev/.corvin/projects/L/four.jsonl", { name: null, first_message: "release it" }),
    row("\\\\wsl.localhost\\Ubuntu\\home\\dev\\.corvin\\projects\\K\\five.jsonl", { first_message: "in WSL" }),
    row("/home/dev/.corvin/projects/L/K/six.jsonl", { first_message: "deeper" }),
  ];
  const ids = (rows: typeof sessions) => rows.map((r) => r.session_id);

  it("matches the query in name, first message, id or model, ignoring case", () => {
    const cases: [string, string[]][] = [
      ["", ["one", "two", "abc-123", "four", "five", "six"]],
      ["release", ["one", "four"]],
      ["tests", ["two"]],
      ["GRANDE", ["two"]],
      ["ABC", ["abc-123"]],
      ["null", []],
    ];
    for (const [query, expected] of cases) expect([query, ids(filterSessions(sessions, query, null))]).toEqual([query, expected]);
  });

  it("keeps only the selected project's folder, under any root and with either separator", () => {
    expect(ids(filterSessions(sessions, "", "K"))).toEqual(["one", "abc-123", "five", "six"]);
    expect(ids(filterSessions(sessions, "release", "K"))).toEqual(["one"]);
    expect(ids(filterSessions(sessions, "", "K-extra"))).toEqual(["two"]);
    expect(ids(filterSessions(sessions, "", "L"))).toEqual(["four"]);
  });
});
