import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createVisibleRows } from "../../src/stores/visibleRows";

describe("picker refresh timers", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const reports: string[][] = [];
    const rows = createVisibleRows((paths) => reports.push(paths.sort()));
    return { rows, reports };
  }

  it("refreshes once the visible set has stayed the same for 150 ms", () => {
    const { rows, reports } = setup();
    rows.setVisible("/a", true);
    vi.advanceTimersByTime(100);
    rows.setVisible("/b", true);
    vi.advanceTimersByTime(149);
    expect(reports).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(reports).toEqual([["/a", "/b"]]);
    // A report that changes nothing does not restart the wait.
    rows.setVisible("/a", true);
    vi.advanceTimersByTime(150);
    expect(reports).toHaveLength(1);
    rows.setVisible("/a", false);
    vi.advanceTimersByTime(150);
    expect(reports).toEqual([["/a", "/b"], ["/b"]]);
  });

  it("refreshes every 2 s while a row is visible, and stops with the picker", () => {
    const { rows, reports } = setup();
    vi.advanceTimersByTime(4000);
    expect(reports).toEqual([]);
    rows.setVisible("/a", true); // at 4000 ms: the debounced report at 4150
    vi.advanceTimersByTime(1999);
    expect(reports).toEqual([["/a"]]);
    vi.advanceTimersByTime(1);
    expect(reports).toEqual([["/a"], ["/a"]]);
    rows.setVisible("/a", false);
    rows.stop();
    vi.advanceTimersByTime(10_000);
    rows.setVisible("/b", true);
    vi.advanceTimersByTime(10_000);
    expect(reports).toEqual([["/a"], ["/a"]]);
  });
});
