import { Icon } from "../../theme/icons";
import { statParts, type MessageStats } from "./stats";

/** The stats line of a message or of a subagent's messages; nothing when every value is 0. */
export function StatsLine({ stats }: { stats: MessageStats }) {
  const parts = statParts(stats);
  if (parts.length === 0) return null;
  return (
    <div className="message__stats">
      {parts.map((part) => (
        <span key={part.key} className={part.className}>
          <span className="message__stat-icon">
            <Icon name={part.icon} className={part.iconClass} />
          </span>
          {part.text}
        </span>
      ))}
    </div>
  );
}
