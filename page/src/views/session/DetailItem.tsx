// One item of a message in the detail view or an "agent-detail" panel: its
// header (icon, name, summary, badges, duration), the subagent prompt, the
// stats of its subagent's messages, and its body when expanded.

import { memo, useState, type MouseEvent } from "react";
import { firstLine, formatDuration, teamColor } from "../../format/format";
import type { DisplayItem } from "../../stores";
import { Icon, ToolIcon } from "../../theme/icons";
import { OngoingDots } from "../../theme/marks";
import { ItemBody } from "./ItemBody";
import { hasSubagentMessages, itemName, itemSummary } from "./items";
import { PopoutDialog } from "./PopoutDialog";
import { listStats } from "./stats";
import { StatsLine } from "./StatsLine";

/** The prompt preview is one line cut by the row's width; longer text would only cost layout. */
const PREVIEW_CHARS = 1000;

export function ItemIcon({ item, className }: { item: DisplayItem; className?: string }) {
  switch (item.item_type) {
    case "Thinking":
      return <Icon name="thinking" className="icon--thinking" />;
    case "Output":
      return <Icon name="output" className="icon--output" />;
    case "ToolCall":
      return item.tool_error ? <Icon name="warning" className="icon--warning" /> : <ToolIcon category={item.tool_category} />;
    case "Subagent":
    case "TeammateMessage":
      return <Icon name="logo" className={`icon--logo detail-item__corvin-icon${className ? ` ${className}` : ""}`} />;
    case "HookEvent":
      return <Icon name="hook" className="icon--hook" />;
    default:
      return <Icon name="pending" />;
  }
}

function ItemPopout({ item, onClose }: { item: DisplayItem; onClose: () => void }) {
  const header = (
    <>
      <span className="popout-modal__icon">
        <ItemIcon item={item} />
      </span>
      <span className="popout-modal__name">{itemName(item)}</span>
      {item.tool_summary ? <span className="popout-modal__summary">{item.tool_summary}</span> : null}
      {item.agent_id ? <span className="popout-modal__agent-id">{item.agent_id}</span> : null}
      <span className="popout-modal__right">{item.duration_ms > 0 ? formatDuration(item.duration_ms) : null}</span>
    </>
  );
  return (
    <PopoutDialog onClose={onClose} header={header}>
      <div className="popout-modal__item">
        <ItemBody item={item} />
      </div>
    </PopoutDialog>
  );
}

export interface DetailItemProps {
  item: DisplayItem;
  index: number;
  selected: boolean;
  expanded: boolean;
  active: boolean;
  /** Select the item and toggle it (its panel, or its expansion). */
  onToggle: (index: number) => void;
  /** Toggle only the expansion. */
  onToggleExpanded: (index: number) => void;
}

export const DetailItem = memo(function DetailItem({
  item,
  index,
  selected,
  expanded,
  active,
  onToggle,
  onToggleExpanded,
}: DetailItemProps) {
  const [poppedOut, setPoppedOut] = useState(false);
  const withPanel = hasSubagentMessages(item);
  const colour = item.team_color ? teamColor(item.team_color) : null;
  const classes = ["detail-item"];
  if (selected) classes.push("detail-item--selected");
  if (item.tool_error) classes.push("detail-item--error");
  if (active) classes.push("detail-item--agent-active");
  const style = active && colour ? { background: `${colour}12`, borderLeftColor: colour } : undefined;
  const chevronClasses = ["detail-item__chevron"];
  if (expanded) chevronClasses.push("detail-item__chevron--expanded");
  if (withPanel) chevronClasses.push("detail-item__chevron--panel");
  const stop = (event: MouseEvent) => event.stopPropagation();

  const onDoubleClick = () => {
    if (withPanel) onToggle(index);
    else if (item.subagent_prompt) onToggleExpanded(index);
  };

  return (
    <div className={classes.join(" ")} style={style} data-item-index={index} onDoubleClick={onDoubleClick}>
      <div className="detail-item__header" onClick={() => onToggle(index)}>
        <span className={chevronClasses.join(" ")} style={withPanel && colour ? { color: colour } : undefined}>
          <Icon name={withPanel ? "panes" : "chevron"} />
        </span>
        <span className="detail-item__icon">
          <ItemIcon item={item} />
        </span>
        <span className="detail-item__name" style={colour ? { color: colour } : undefined}>
          {itemName(item)}
        </span>
        <span className="detail-item__summary">{itemSummary(item)}</span>
        {item.is_orphan ? <span className="detail-item__orphan-badge">orphan</span> : null}
        {item.agent_id ? <span className="detail-item__agent-id">{item.agent_id}</span> : null}
        <span className="detail-item__right">
          {item.duration_ms > 0 ? <span className="detail-item__duration">{formatDuration(item.duration_ms)}</span> : null}
          {item.subagent_ongoing ? <OngoingDots /> : null}
          {withPanel || item.subagent_prompt ? (
            <button
              type="button"
              className="message__detail-btn"
              onClick={(event) => {
                stop(event);
                if (withPanel) onToggle(index);
                else onToggleExpanded(index);
              }}
              onDoubleClick={stop}
            >
              Detail <Icon name="arrow-right" />
            </button>
          ) : null}
          {expanded ? (
            <button
              type="button"
              className="detail-item__popout-btn"
              title="Pop out to larger view"
              onClick={(event) => {
                stop(event);
                setPoppedOut(true);
              }}
              onDoubleClick={stop}
            >
              <Icon name="popout" />
            </button>
          ) : null}
        </span>
      </div>
      {item.subagent_prompt ? (
        <div
          className={
            expanded ? "detail-item__prompt-preview detail-item__prompt-preview--expanded" : "detail-item__prompt-preview"
          }
          onClick={() => onToggleExpanded(index)}
        >
          {firstLine(item.subagent_prompt.slice(0, PREVIEW_CHARS))}
        </div>
      ) : null}
      {withPanel ? <StatsLine stats={listStats(item.subagent_messages)} /> : null}
      {expanded || item.item_type === "Output" ? <ItemBody item={item} /> : null}
      {poppedOut ? (
        // Events inside the dialog must not reach this row's click handlers.
        <div onClick={stop} onDoubleClick={stop}>
          <ItemPopout item={item} onClose={() => setPoppedOut(false)} />
        </div>
      ) : null}
    </div>
  );
});
