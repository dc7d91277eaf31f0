// A vertical bar between two panes; dragging it reports the new width of
// the pane on its left (the width at the start plus the movement, in the
// page's CSS pixels).

import type { MouseEvent as ReactMouseEvent } from "react";

export interface ResizeHandleProps {
  width: number;
  min: number;
  onResize: (width: number) => void;
}

export function ResizeHandle({ width, min, onResize }: ResizeHandleProps) {
  function start(e: ReactMouseEvent) {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = width;
    // Pointer positions are in window pixels; widths are in the page's CSS
    // pixels, which the page's zoom scales.
    const zoom = (e.currentTarget as HTMLElement & { currentCSSZoom?: number }).currentCSSZoom || 1;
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
