// A page that shows the shared pieces of the page in the real theme: the
// palette, every icon in its colour class, the marks, each format with
// sample inputs, and two probes the browser tests drive through
// `window.showcase` (the keep-in-view rule and the component-scoped event
// subscription). Served by Vite for the browser tests only; never part of
// dist/.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "../../../src/theme/theme.css";
import themeText from "../../../src/theme/theme.css?raw";
import { useEvent, type BridgeEvent, type Unlisten } from "../../../src/bridge";
import {
  contextColor,
  contextPercent,
  firstLine,
  firstLines,
  formatCost,
  formatDuration,
  formatTimestamp,
  formatTokens,
  lastPathPart,
  modelColor,
  modelLabel,
  permissionLabel,
  teamColor,
  truncate,
} from "../../../src/format/format";
import { useKeepInView } from "../../../src/format/keepInView";
import { useVisibleRows } from "../../../src/stores/visibleRows";
import { Icon, ICON_NAMES, ToolIcon } from "../../../src/theme/icons";
import { BrailleSpinner, OngoingDots } from "../../../src/theme/marks";

const VARIABLES = [...themeText.matchAll(/^\s*(--[a-z-]+):\s*([^;]+);/gm)].map((m) => [m[1], m[2]] as const);

const ICON_CLASSES = [
  ...VARIABLES.filter(([name]) => name.startsWith("--icon-")).map(([name]) => `icon--${name.slice(7)}`),
  "icon--status-done",
  "icon--status-progress",
  "icon--status-pending",
  "icon--cost",
  "icon--close",
  "icon--logo",
];

const TOOL_CATEGORIES = ["Read", "Edit", "Write", "Bash", "Grep", "Glob", "Task", "Tool", "Other", "Web", "Cron", "Mcp"];

const FORMATS: [string, (input: never) => string | number, unknown[]][] = [
  ["formatTokens", formatTokens, [0, 999, 1_500, 999_999, 2_000_000]],
  ["formatCost", formatCost, [0, 0.126, 12.5]],
  ["formatDuration", formatDuration, [9_999, 59_999, 60_000, 125_400]],
  ["formatTimestamp", formatTimestamp, ["2026-11-20T09:00:05Z", "2026-11-20T09:00:05.123456+02:00", "not a time"]],
  ["lastPathPart", lastPathPart, ["C:\\Users\\dev\\shop\\", "/home/dev/notes-cli", ""]],
  ["firstLine", firstLine, ["first line\nsecond line"]],
  ["modelLabel", modelLabel, ["corvin-grande-4-5-20260101", "corvin-medio-4-20260101", "corvin-piccolo-3-5[1m]", "synthetic"]],
  ["permissionLabel", permissionLabel, ["acceptEdits", "bypassPermissions", "plan", "default", "custom"]],
  ["contextPercent", contextPercent, [0, 5_000, 640_000, 2_000_000]],
];

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="showcase__section">
      <h2 className="showcase__title">{title}</h2>
      {children}
    </section>
  );
}

function Palette() {
  return (
    <div className="showcase__palette">
      {VARIABLES.map(([name]) => (
        <div key={name} className="showcase__swatch" data-variable={name}>
          <span className="showcase__chip" style={{ background: `var(${name})` }} />
          {name}
        </div>
      ))}
    </div>
  );
}

function Icons() {
  return (
    <>
      <div className="showcase__icons">
        {ICON_NAMES.map((name) => (
          <span key={name} className="showcase__icon" title={name}>
            <Icon name={name} /> {name}
          </span>
        ))}
      </div>
      <div className="showcase__icons">
        {ICON_CLASSES.map((cls) => (
          <span key={cls} className="showcase__icon" data-class={cls}>
            <Icon name="corvin" className={cls} /> {cls}
          </span>
        ))}
      </div>
      <div className="showcase__icons">
        {TOOL_CATEGORIES.map((category) => (
          <span key={category} className="showcase__icon">
            <ToolIcon category={category} /> {category}
          </span>
        ))}
      </div>
    </>
  );
}

function Marks() {
  return (
    <div className="showcase__marks">
      <span>
        <BrailleSpinner /> Loading session...
      </span>
      <OngoingDots />
      <OngoingDots count={1} />
      <span className="pulse">
        <BrailleSpinner /> active
      </span>
      <Icon name="refresh" className="spinning" />
      <div style={{ width: 200 }}>
        <div className="placeholder-line" style={{ width: "90%" }} />
        <div className="placeholder-line" style={{ width: "60%" }} />
      </div>
    </div>
  );
}

function Formats() {
  return (
    <table className="showcase__table">
      <tbody>
        {FORMATS.flatMap(([name, fn, inputs]) =>
          inputs.map((input, i) => (
            <tr key={`${name}${i}`} data-format={name}>
              <td>{i === 0 ? name : ""}</td>
              <td>{JSON.stringify(input)}</td>
              <td className="showcase__out">{String(fn(input as never))}</td>
            </tr>
          )),
        )}
        <tr>
          <td>truncate</td>
          <td>"Make the flaky login test reliable", 12</td>
          <td className="showcase__out">{truncate("Make the flaky login test reliable", 12)}</td>
        </tr>
        <tr>
          <td>firstLines</td>
          <td>"a\nb\nc", 2</td>
          <td className="showcase__out">{JSON.stringify(firstLines("a\nb\nc", 2))}</td>
        </tr>
        {["corvin-grande-4-5", "corvin-medio-4", "corvin-piccolo-3", "other"].map((model) => (
          <tr key={model}>
            <td>{model === "corvin-grande-4-5" ? "modelColor" : ""}</td>
            <td>{model}</td>
            <td className="showcase__out" style={{ color: modelColor(model) }}>
              {modelLabel(model)} {modelColor(model)}
            </td>
          </tr>
        ))}
        {[10, 55, 90].map((percent) => (
          <tr key={percent}>
            <td>{percent === 10 ? "contextColor" : ""}</td>
            <td>{percent}</td>
            <td className="showcase__out">
              <span className="showcase__bar">
                <span style={{ width: `${percent}%`, background: contextColor(percent) }} />
              </span>{" "}
              {contextColor(percent)}
            </td>
          </tr>
        ))}
        <tr>
          <td>teamColor</td>
          <td>blue … pink, "mauve"</td>
          <td className="showcase__out">
            {["blue", "green", "red", "yellow", "purple", "cyan", "orange", "pink", "mauve"].map((name) => (
              <span key={name} style={{ color: teamColor(name) }}>
                ● {name}{" "}
              </span>
            ))}
          </td>
        </tr>
      </tbody>
    </table>
  );
}

// The keep-in-view probe: a scroll box of 40 rows; showcase.keep(i) marks row i.
function KeepInViewProbe() {
  const [selected, setSelected] = useState<number | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useKeepInView(selected, box);
  // Runs after the keep-in-view effect of the same render.
  useEffect(() => {
    probe.commits += 1;
  });
  probe.keep = setSelected;
  return (
    <div ref={box} id="keep-box" className="showcase__keep">
      {Array.from({ length: 40 }, (_, i) => (
        <div key={i} data-index={i} className="showcase__row" style={{ height: i === 30 ? 260 : 24 }}>
          {selected === i ? "▶ " : ""}row {i}
        </div>
      ))}
    </div>
  );
}

// The row-visibility probe: 30 rows in a scroll box; every report of the
// visible paths is kept in showcase.visibleReports.
function VisibleRowsProbe() {
  const [shown, setShown] = useState(true);
  const [count, setCount] = useState(30);
  probe.visibleRows = { hide: () => setShown(false), shrink: setCount };
  return shown ? <VisibleRowsList count={count} /> : <div>picker gone</div>;
}

function VisibleRowsList({ count }: { count: number }) {
  const track = useVisibleRows((paths) =>
    probe.visibleReports.push([...paths].sort((a, b) => a.localeCompare(b, "en", { numeric: true }))),
  );
  return (
    <div id="visible-box" className="showcase__keep">
      {Array.from({ length: count }, (_, i) => (
        <div key={i} ref={track(`/p/${i}`)} className="showcase__row" style={{ height: 24 }}>
          /p/{i}
        </div>
      ))}
    </div>
  );
}

// The event probe: components subscribed through useEvent with a listen
// function whose subscriptions complete only when the test says so.
interface Subscription {
  name: string;
  handler: (event: BridgeEvent) => void;
  ended: boolean;
  complete: () => void;
}

const subscriptions: Subscription[] = [];

function fakeListen(name: string, handler: (event: BridgeEvent) => void): Promise<Unlisten> {
  return new Promise((resolve) => {
    const subscription: Subscription = {
      name,
      handler,
      ended: false,
      complete: () =>
        resolve(() => {
          subscription.ended = true;
        }),
    };
    subscriptions.push(subscription);
  });
}

function EventListener({ name, tag }: { name: string; tag: string }) {
  useEvent(name, (event) => probe.received.push(`${tag}:${JSON.stringify(event.payload)}`), fakeListen);
  return <div className="showcase__listener">listening to {name} as {tag}</div>;
}

function EventProbe() {
  const [mounted, setMounted] = useState(false);
  const [name, setName] = useState("session-update");
  const [tag, setTag] = useState("first");
  // Runs after the listener's own effects and clean-ups of the same render.
  useEffect(() => {
    probe.commits += 1;
  });
  probe.events = {
    mount: () => setMounted(true),
    unmount: () => setMounted(false),
    rename: setName,
    retag: setTag,
  };
  return mounted ? <EventListener name={name} tag={tag} /> : <div>not mounted</div>;
}

const probe = {
  /** Renders of the probes whose effects have all run. */
  commits: 0,
  keep: (_index: number | null) => {},
  visibleReports: [] as string[][],
  visibleRows: {} as { hide?: () => void; shrink?: (count: number) => void },
  received: [] as string[],
  events: {} as Record<string, (value: string) => void>,
  /** Completes every pending subscription. */
  completeAll: () => subscriptions.forEach((s) => s.complete()),
  /** Delivers an event to every subscription made for `name`, ended or not. */
  emit: (name: string, payload: unknown) =>
    subscriptions.filter((s) => s.name === name).forEach((s) => s.handler({ payload })),
  /** [name, ended] of every subscription made so far. */
  subscriptions: () => subscriptions.map((s) => [s.name, s.ended] as const),
};

declare global {
  interface Window {
    showcase: typeof probe;
  }
}
window.showcase = probe;

const STYLE = `
.showcase { height: 100%; overflow: auto; padding: 16px 24px; }
.showcase__section { margin-bottom: 20px; }
.showcase__title { font-size: 14px; color: var(--accent); margin: 0 0 8px; border-bottom: 1px solid var(--border); }
.showcase__palette { display: grid; grid-template-columns: repeat(5, 1fr); gap: 4px 12px; }
.showcase__swatch { display: flex; align-items: center; gap: 6px; color: var(--text-secondary); }
.showcase__chip { width: 22px; height: 14px; border: 1px solid var(--border); display: inline-block; }
.showcase__icons { display: flex; flex-wrap: wrap; gap: 6px 16px; margin-bottom: 8px; }
.showcase__icon { font-size: 15px; color: var(--text-secondary); }
.showcase__marks { display: flex; align-items: center; gap: 24px; }
.showcase__table td { padding: 0 12px 0 0; color: var(--text-secondary); }
.showcase__table td.showcase__out { color: var(--text-primary); }
.showcase__bar { display: inline-block; width: 60px; height: 6px; background: var(--bg-elevated); vertical-align: middle; }
.showcase__bar span { display: block; height: 100%; }
.showcase__keep { height: 200px; width: 240px; overflow-y: auto; border: 1px solid var(--border); background: var(--bg-surface); }
.showcase__row { border-bottom: 1px solid var(--bg-hover); padding-left: 6px; }
`;

function Showcase() {
  return (
    <div className="showcase">
      <style>{STYLE}</style>
      <Section title="Palette">
        <Palette />
      </Section>
      <Section title="Icons">
        <Icons />
      </Section>
      <Section title="Marks">
        <Marks />
      </Section>
      <Section title="Formats">
        <Formats />
      </Section>
      <Section title="Probes">
        <div style={{ display: "flex", gap: 24 }}>
          <KeepInViewProbe />
          <VisibleRowsProbe />
          <EventProbe />
        </div>
      </Section>
    </div>
  );
}

// Not in StrictMode: the event probe counts subscriptions one by one.
createRoot(document.getElementById("root")!).render(<Showcase />);
