// A resizable dialog over the page (an item's pop-out, the settings dialog).
// While one is open, Escape closes it and no other key reaches the views.

import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../../theme/icons";
import { isTypingTarget } from "../layout/keymap";

export const MIN_POPOUT_WIDTH = 400;
export const MIN_POPOUT_HEIGHT = 300;
/** After a resize ends, a click on the overlay is ignored for this long. */
const CLICK_GRACE_MS = 100;

let openDialogs = 0;

/** Whether a pop-out dialog is open; view key maps do nothing then. */
export function isPopoutOpen(): boolean {
  return openDialogs > 0;
}

/** The size a dialog starts at: the given one, or 80 % of the window. */
export function initialPopoutSize(
  initialWidth: number | undefined,
  initialHeight: number | undefined,
  windowWidth: number,
  windowHeight: number,
): { width: number; height: number } {
  return {
    width: initialWidth ?? Math.round(windowWidth * 0.8),
    height: initialHeight ?? Math.round(windowHeight * 0.8),
  };
}

/** The size after dragging the corner by (dx, dy) from `start`. */
export function resizedPopout(start: { width: number; height: number }, dx: number, dy: number) {
  return {
    width: Math.max(MIN_POPOUT_WIDTH, Math.round(start.width + dx)),
    height: Math.max(MIN_POPOUT_HEIGHT, Math.round(start.height + dy)),
  };
}

export interface PopoutDialogProps {
  onClose: () => void;
  header: ReactNode;
  children: ReactNode;
  initialWidth?: number;
  initialHeight?: number;
}

export function PopoutDialog({ onClose, header, children, initialWidth, initialHeight }: PopoutDialogProps) {
  const [size, setSize] = useState(() =>
    initialPopoutSize(initialWidth, initialHeight, window.innerWidth, window.innerHeight),
  );
  const resizing = useRef(false);
  const resizeEnded = useRef(0);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    openDialogs += 1;
    // Capture on the window runs before every view's key handler.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopImmediatePropagation();
        closeRef.current();
        return;
      }
      if (!isTypingTarget(event.target)) event.stopImmediatePropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      openDialogs -= 1;
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);

  const startResize = (event: ReactMouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const start = { ...size };
    const x0 = event.clientX;
    const y0 = event.clientY;
    resizing.current = true;
    const move = (e: MouseEvent) => setSize(resizedPopout(start, e.clientX - x0, e.clientY - y0));
    const up = () => {
      resizing.current = false;
      resizeEnded.current = performance.now();
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const overlayClick = (event: ReactMouseEvent) => {
    if (event.target !== event.currentTarget) return;
    if (resizing.current || performance.now() - resizeEnded.current < CLICK_GRACE_MS) return;
    onClose();
  };

  return createPortal(
    <div className="popout-overlay" onClick={overlayClick}>
      <div className="popout-modal" role="dialog" style={{ width: size.width, height: size.height }}>
        <div className="popout-modal__header">
          {header}
          <button type="button" className="popout-modal__close" title="Close" onClick={onClose}>
            <Icon name="close" className="icon--close" />
          </button>
        </div>
        <div className="popout-modal__body">{children}</div>
        <div className="popout-modal__resize-handle" onMouseDown={startResize} />
      </div>
    </div>,
    document.body,
  );
}
