// A vertical bar between two panes; dragging it reports the new width of
// the pane on its left (the width at the start plus the movement, in the
// page's CSS pixels, at least `min`). Without `width`, the width at the
// start is the left pane's as laid out when the drag starts.

import type { MouseEvent as ReactMouseEvent } from "react";

export interface ResizeHandleProps {
  width?: number;
  min: number;
  onResize: (width: number) => void;
}

export function ResizeHandle({ width, min, onResize }: ResizeHandleProps) {
  function start(e: ReactMouseEvent) {
    e.preventDefault();
    const startX = e.clientX;
    // Pointer positions and laid-out sizes are in window pixels; widths are
    // in the page's CSS pixels, which the page's zoom scales.
    const handle = e.currentTarget as HTMLElement & { currentCSSZoom?: number };
    const zoom = handle.currentCSSZoom || 1;
    const left = handle.previousElementSibling;
    const startWidth = width ?? (left ? left.getBoundingClientRect().width / zoom : 0);
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    const move = (ev: MouseEvent) => onResize(Math.max(min, startWidth + (ev.clientX - startX) / zoom));
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  }
  return <div className="resize-handle resize-handle--horizontal" onMouseDown={start} />;
}
