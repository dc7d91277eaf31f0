// What the detail view's place shows around the message itself: the
// loading line, the failure with its way back, or nothing for an index past
// the end.

import type { ReactNode } from "react";
import type { DisplayMessage } from "../../stores";
import { BrailleSpinner } from "../../theme/marks";

export interface DetailPendingProps {
  message: DisplayMessage | null;
  failed: boolean;
  selectedIndex: number;
  count: number;
  onBack: () => void;
  /** The detail view of the loaded message. */
  children: (message: DisplayMessage) => ReactNode;
}

export function DetailPending({ message, failed, selectedIndex, count, onBack, children }: DetailPendingProps) {
  if (message) return <>{children(message)}</>;
  if (failed) {
    return (
      <div className="session-loading">
        Failed to load message.{" "}
        <button type="button" className="link-button" onClick={onBack}>
          Back
        </button>
      </div>
    );
  }
  if (selectedIndex < count) {
    return (
      <div className="session-loading">
        <BrailleSpinner /> Loading message...
      </div>
    );
  }
  return null;
}
