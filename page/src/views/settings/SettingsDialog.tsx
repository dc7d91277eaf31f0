// The settings dialog: the projects folder, the WSL distributions to
// include, and the zoom of the whole page.

import { useEffect, useState } from "react";
import { settingsCalls, ZOOM_STEPS, type SettingsView } from "../../stores";
import { PopoutDialog } from "../session";
import "./settings.css";

export interface SettingsDialogProps {
  onClose: () => void;
  /** Called after a successful Save or Reset (the settings calls rediscover on their own). */
  onSaved?: () => void;
  fontScale: number;
  onFontScaleChange: (factor: number) => void;
}

/** The distributions the dialog lists: the detected ones, then saved ones no longer detected. */
export function listedDistros(detected: readonly string[], ticked: ReadonlySet<string>): string[] {
  return [...detected, ...[...ticked].filter((name) => !detected.includes(name))];
}

/** An error as the dialog shows it ("Error: ..." for an error object). */
function errorText(error: unknown): string {
  return String(error);
}

export function SettingsDialog({ onClose, onSaved, fontScale, onFontScaleChange }: SettingsDialogProps) {
  const [directory, setDirectory] = useState("");
  const [defaultDir, setDefaultDir] = useState("");
  const [effectiveDir, setEffectiveDir] = useState("");
  const [effectiveExists, setEffectiveExists] = useState(true);
  const [detected, setDetected] = useState<string[]>([]);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(() => new Set());
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  function apply(view: SettingsView | null) {
    if (!view) return;
    setDefaultDir(view.default_dir ?? "");
    setDirectory(view.projects_dir ?? "");
    setEffectiveDir(view.effective_dir ?? "");
    setEffectiveExists(view.effective_dir_exists);
    setTicked(new Set(Array.isArray(view.wsl_distros) ? view.wsl_distros : []));
  }

  useEffect(() => {
    let live = true;
    void settingsCalls.load().then(({ settings, distros }) => {
      if (!live) return;
      apply(settings);
      setDetected(distros ?? []);
    });
    return () => {
      live = false;
    };
  }, []);

  async function run(step: () => Promise<SettingsView | null>) {
    setBusy(true);
    setError("");
    try {
      apply(await step());
      onSaved?.();
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  const save = () => run(() => settingsCalls.save(directory, [...ticked]));
  const reset = () => run(() => settingsCalls.reset());

  const distros = listedDistros(detected, ticked);
  return (
    <PopoutDialog
      onClose={onClose}
      header={<span className="settings-modal__title">Settings</span>}
      initialWidth={520}
      initialHeight={400}
    >
      <div className="settings-modal">
        <label className="settings-modal__label" htmlFor="projects-dir">
          Projects Directory
        </label>
        <input
          id="projects-dir"
          className="settings-modal__input"
          type="text"
          autoFocus
          spellCheck={false}
          placeholder={`${defaultDir} (default)`}
          value={directory}
          onChange={(e) => {
            setDirectory(e.target.value);
            setError("");
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !busy) {
              e.preventDefault();
              void save();
            }
          }}
        />
        <div className="settings-modal__hint">Default: {defaultDir}</div>
        {effectiveDir !== "" ? (
          effectiveExists ? (
            <div className="settings-modal__hint settings-modal__hint--effective">✓ Active: {effectiveDir}</div>
          ) : (
            <div className="settings-modal__hint settings-modal__hint--missing">✗ Not found: {effectiveDir}</div>
          )
        ) : null}

        <div className="settings-modal__label">WSL Distros</div>
        {distros.length === 0 ? (
          <div className="settings-modal__hint">
            No WSL distributions detected. Sessions created inside WSL appear here once a distro is installed.
          </div>
        ) : (
          <>
            <div className="settings-modal__hint">Include projects from Corvin Code running inside these distributions.</div>
            <div className="settings-modal__wsl">
              {distros.map((name) => (
                <label key={name} className="settings-modal__wsl-item">
                  <input
                    type="checkbox"
                    checked={ticked.has(name)}
                    onChange={(e) => {
                      const next = new Set(ticked);
                      if (e.target.checked) next.add(name);
                      else next.delete(name);
                      setTicked(next);
                    }}
                  />
                  {name}
                </label>
              ))}
            </div>
          </>
        )}

        <div className="settings-modal__label">Font Size</div>
        <div className="settings-modal__hint">Zoom the whole interface in or out.</div>
        <div className="settings-modal__font-scale" role="group" aria-label="Font size">
          {ZOOM_STEPS.map((step) => {
            const active = Math.abs(step - fontScale) < 1e-9;
            return (
              <button
                key={step}
                type="button"
                className={
                  active
                    ? "settings-modal__font-scale-btn settings-modal__font-scale-btn--active"
                    : "settings-modal__font-scale-btn"
                }
                aria-pressed={active}
                onClick={() => onFontScaleChange(step)}
              >
                {Math.round(step * 100)}%
              </button>
            );
          })}
        </div>

        {error !== "" ? <div className="settings-modal__error">{error}</div> : null}

        <div className="settings-modal__actions">
          <button
            type="button"
            className="settings-modal__btn settings-modal__btn--secondary"
            disabled={busy}
            onClick={() => void reset()}
          >
            Reset to Default
          </button>
          <button
            type="button"
            className="settings-modal__btn settings-modal__btn--primary"
            disabled={busy}
            onClick={() => void save()}
          >
            Save
          </button>
        </div>
      </div>
    </PopoutDialog>
  );
}
