// The hint bar: the keys of the current view, some of them clickable, and
// the "?" toggle that shows or hides them.

import type { Hint, HintAction } from "./hints";

export interface HintBarProps {
  hints: Hint[];
  shown: boolean;
  onToggle: () => void;
  onAction: (action: HintAction) => void;
}

export function HintBar({ hints, shown, onToggle, onAction }: HintBarProps) {
  return (
    <div className="keybind-bar">
      {shown
        ? hints.map((hint) => (
            <span
              key={`${hint.key} ${hint.label}`}
              className={hint.action ? "keybind-bar__item keybind-bar__item--clickable" : "keybind-bar__item"}
              onClick={hint.action ? () => onAction(hint.action!) : undefined}
            >
              <span className="keybind-bar__key">{hint.key}</span>
              <span className="keybind-bar__label">{hint.label}</span>
            </span>
          ))
        : null}
      <button
        type="button"
        className="keybind-bar__toggle"
        title={shown ? "Hide keybinds" : "Show keybinds"}
        onClick={onToggle}
      >
        ?
      </button>
    </div>
  );
}
