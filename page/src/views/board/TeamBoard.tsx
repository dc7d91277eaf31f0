// The board of the open session's agent teams: members and task lists.

import { teamColor } from "../../format/format";
import type { TeamInfo, TeamTask } from "../../stores";
import { Icon, type IconName } from "../../theme/icons";
import "./board.css";

export function TeamBoard({ teams }: { teams: TeamInfo[] }) {
  const shown = teams.filter((team) => !team.deleted);
  if (shown.length === 0) {
    return (
      <div className="team-board">
        <div className="empty-state">
          <span className="empty-state__icon">
            <Icon name="logo" className="icon--logo" />
          </span>
          <span className="empty-state__text">No active teams</span>
        </div>
      </div>
    );
  }
  return (
    <div className="team-board">
      {shown.map((team, i) => (
        <TeamCard key={`${i}:${team.name}`} team={team} />
      ))}
    </div>
  );
}

function TeamCard({ team }: { team: TeamInfo }) {
  const members = team.members ?? [];
  const tasks = team.tasks ?? [];
  return (
    <section className="team-board__team">
      <div className="team-board__header">
        <span className="team-board__title">{team.name || "Team"}</span>
        {team.description ? <span className="team-board__desc">{team.description}</span> : null}
      </div>
      <div className="team-board__body">
        {members.length > 0 ? (
          <div className="team-board__section">
            <div className="team-board__section-title">Members ({members.length})</div>
            <div className="team-board__members">
              {members.map((name) => (
                <span key={name} className="team-member">
                  <span className="team-member__dot" style={{ background: teamColor(team.member_colors?.[name]) }} />
                  <span className="team-member__name">{name}</span>
                  {team.member_ongoing?.[name] === true ? <span className="team-member__ongoing" /> : null}
                </span>
              ))}
            </div>
          </div>
        ) : null}
        {tasks.length > 0 ? (
          <div className="team-board__section">
            <div className="team-board__section-title">Tasks ({tasks.length})</div>
            {tasks.map((task, i) => (
              <TaskRow key={`${i}:${task.id}`} task={task} />
            ))}
          </div>
        ) : null}
      </div>
    </section>
  );
}

function statusIcon(status: string): { name: IconName; className: string } {
  if (status === "completed") return { name: "check", className: "icon--status-done" };
  if (status === "in_progress") return { name: "progress", className: "icon--status-progress" };
  return { name: "pending", className: "icon--status-pending" };
}

function TaskRow({ task }: { task: TeamTask }) {
  const status = task.status ?? "";
  const s = status.replace(/\s+/g, "_");
  const icon = statusIcon(status);
  return (
    <div className="team-task">
      <span className={`team-task__status-icon team-task__status-icon--${s}`}>
        <Icon name={icon.name} className={icon.className} />
      </span>
      <div className="team-task__content">
        <span className="team-task__subject">{task.subject}</span>
        {task.owner ? (
          <span className="team-task__owner">
            <Icon name="arrow-right" /> {task.owner}
          </span>
        ) : null}
      </div>
      <span className={`team-task__status-badge team-task__status-badge--${s}`}>{status}</span>
    </div>
  );
}
