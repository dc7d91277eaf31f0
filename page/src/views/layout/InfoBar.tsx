// The session info bar: project, session id, branch, permission mode,
// context use, tokens, cost and the ongoing mark of the open session.

import {
  contextColor,
  contextPercent,
  formatCost,
  formatTokens,
  lastPathPart,
  permissionLabel,
} from "../../format/format";
import { useSession } from "../../stores";
import { Icon } from "../../theme/icons";
import { BrailleSpinner } from "../../theme/marks";

const PILL_CLASSES: Record<string, string> = {
  bypassPermissions: "info-bar__pill--bypass",
  acceptEdits: "info-bar__pill--acceptEdits",
  plan: "info-bar__pill--plan",
};

/** The session id shown for a session file: its name without ".jsonl". */
export function sessionIdOf(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1].replace(".jsonl", "");
}

export function InfoBar() {
  const s = useSession();
  const project = lastPathPart(s.meta.cwd);
  const sessionId = sessionIdOf(s.sessionPath);
  const branch = s.gitInfo?.branch || s.meta.git_branch;
  const mode = s.meta.permission_mode;
  const percent = contextPercent(s.contextTokens);
  const cost = s.sessionTotals.cost_usd ?? 0;
  return (
    <div className="info-bar">
      {project ? <span className="info-bar__project">{project}</span> : null}
      {sessionId ? <span className="info-bar__session-id">{sessionId}</span> : null}
      {branch ? (
        <span className={s.gitInfo?.dirty ? "info-bar__branch info-bar__branch--dirty" : "info-bar__branch"}>
          <Icon name="git-branch" /> {branch}
        </span>
      ) : null}
      {mode && mode !== "default" ? (
        <span className={`info-bar__pill ${Object.hasOwn(PILL_CLASSES, mode) ? PILL_CLASSES[mode] : "info-bar__pill--default"}`}>
          {permissionLabel(mode)}
        </span>
      ) : null}
      {percent >= 0 ? (
        <span className="info-bar__context">
          ctx {percent}%
          <span className="info-bar__context-bar">
            <span className="info-bar__context-fill" style={{ width: `${percent}%`, background: contextColor(percent) }} />
          </span>
        </span>
      ) : null}
      {s.sessionTotals.total_tokens > 0 ? (
        <span className="info-bar__tokens">
          <Icon name="tokens" className="icon--tokens" /> {formatTokens(s.sessionTotals.total_tokens)} tok
        </span>
      ) : null}
      {cost > 0 ? (
        <span className="info-bar__cost">
          <Icon name="cost" className="icon--cost" /> {formatCost(cost)}
        </span>
      ) : null}
      {s.ongoing ? (
        <span className="info-bar__ongoing">
          <BrailleSpinner /> active
        </span>
      ) : null}
    </div>
  );
}
