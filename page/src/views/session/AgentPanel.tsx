// A side panel of the detail view: the frame and header shared by both
// kinds, and the panel's body ("agent-list" or "agent-detail").

import type { ReactNode } from "react";
import { formatDuration, teamColor } from "../../format/format";
import type { DisplayItem } from "../../stores";
import { Icon } from "../../theme/icons";
import { AgentDetailPanel } from "./AgentDetailPanel";
import { AgentListPanel } from "./AgentListPanel";
import type { AgentPanelProps } from "./panels";

function PanelHeader({ item, onClose }: { item: DisplayItem; onClose: () => void }) {
  const colour = item.team_color ? teamColor(item.team_color) : null;
  const desc = item.subagent_desc || item.tool_summary;
  return (
    <div className="agent-panel__header" style={colour ? { background: `${colour}10` } : undefined}>
      <button type="button" className="agent-panel__close" title="Close" onClick={onClose}>
        <Icon name="close" className="icon--close" />
      </button>
      <span className="agent-panel__icon">
        <Icon name="logo" className="icon--logo" />
      </span>
      <span className="agent-panel__type" style={colour ? { color: colour } : undefined}>
        {item.subagent_type || item.tool_name || "Subagent"}
      </span>
      {desc ? <span className="agent-panel__desc">{desc}</span> : null}
      {item.agent_id ? <span className="agent-panel__id">{item.agent_id}</span> : null}
      {item.duration_ms > 0 ? <span className="agent-panel__stats">{formatDuration(item.duration_ms)}</span> : null}
    </div>
  );
}

export function AgentPanel(props: AgentPanelProps) {
  const { depth, entry, focused, width, onFocus, onClose } = props;
  const colour = entry.item.team_color ? teamColor(entry.item.team_color) : null;
  const style: React.CSSProperties = width !== null ? { flex: `0 0 ${width}px`, width } : {};
  if (colour) style.background = `${colour}08`;
  let body: ReactNode;
  if (entry.kind === "agent-detail" && entry.msg) {
    body = <AgentDetailPanel {...props} message={entry.msg} />;
  } else {
    body = <AgentListPanel {...props} />;
  }
  return (
    <div
      className={focused ? "agent-panel agent-panel--focused" : "agent-panel"}
      style={style}
      data-panel={depth}
      onClickCapture={() => onFocus(depth)}
    >
      <PanelHeader item={entry.item} onClose={() => onClose(depth)} />
      {body}
    </div>
  );
}
