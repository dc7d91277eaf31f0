// A plain pop-out frame for the settings dialog: an overlay that darkens the
// page, a header with a close button, and a body. It closes on the close
// button, on Escape anywhere in the page, and on a click on the overlay.

import { useEffect, useRef, type ReactNode } from "react";
import { Icon } from "../../theme/icons";
import "./dialog.css";

export interface DialogFrameProps {
  onClose: () => void;
  header: ReactNode;
  children: ReactNode;
  initialWidth?: number;
  initialHeight?: number;
}

export function DialogFrame({ onClose, header, children, initialWidth, initialHeight }: DialogFrameProps) {
  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      latestClose.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const width = initialWidth ?? Math.round(window.innerWidth * 0.8);
  const height = initialHeight ?? Math.round(window.innerHeight * 0.8);
  return (
    <div
      className="popout-overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="popout-modal" role="dialog" aria-modal="true" style={{ width, height }}>
        <div className="popout-modal__header">
          {header}
          <button type="button" className="popout-modal__close" title="Close" onClick={onClose}>
            <Icon name="close" className="icon--close" />
          </button>
        </div>
        <div className="popout-modal__body">{children}</div>
      </div>
    </div>
  );
}
