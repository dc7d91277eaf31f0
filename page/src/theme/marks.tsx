// The shared marks: the braille spinner and the pulsing ongoing dots.

import { useEffect, useState } from "react";

export const SPINNER_FRAMES = ["⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"] as const;

/** One character cycling through the braille frames, ten steps per second. */
export function BrailleSpinner({ className }: { className?: string }) {
  const [frame, setFrame] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setFrame((f) => (f + 1) % SPINNER_FRAMES.length), 100);
    return () => clearInterval(timer);
  }, []);
  return <span className={className ? `braille-spinner ${className}` : "braille-spinner"}>{SPINNER_FRAMES[frame]}</span>;
}

/** A row of pulsing green dots (five unless told), each 0.15 s after the previous one. */
export function OngoingDots({ count = 5, className }: { count?: number; className?: string }) {
  return (
    <span className={className ? `ongoing-dots ${className}` : "ongoing-dots"} aria-label="ongoing">
      {Array.from({ length: count }, (_, i) => (
        <span key={i} className="ongoing-dot" style={{ animationDelay: `${(i * 0.15).toFixed(2)}s` }} />
      ))}
    </span>
  );
}
