// The toolbar above the main area; its buttons depend on the view.

import type { ViewName } from "../../stores";
import { Icon } from "../../theme/icons";
import type { ViewActionsRef } from "./viewActions";

export interface ToolbarProps {
  view: ViewName;
  sessionOpen: boolean;
  hasTeams: boolean;
  shellMode: boolean;
  viewActionsRef: ViewActionsRef;
  onBackToMessages: () => void;
  onSessions: () => void;
  onTeams: () => void;
  onDebug: () => void;
  onTop: () => void;
  onBottom: () => void;
  onOpenInBrowser: () => void;
  onSettings: () => void;
}

function Button({ onClick, title, children }: { onClick: () => void; title?: string; children: React.ReactNode }) {
  return (
    <button type="button" className="view-toolbar__btn" title={title} onClick={onClick}>
      {children}
    </button>
  );
}

export function Toolbar(props: ToolbarProps) {
  const { view } = props;
  const separator = (key: string) => <span key={key} className="view-toolbar__separator" />;
  const backToMessages = (
    <Button onClick={props.onBackToMessages}>
      <Icon name="arrow-left" /> Back to Messages
    </Button>
  );
  return (
    <div className="view-toolbar">
      {view === "list" ? (
        <Button onClick={props.onSessions}>
          <Icon name="arrow-left" /> Sessions
        </Button>
      ) : view === "picker" ? (
        props.sessionOpen ? backToMessages : null
      ) : (
        backToMessages
      )}
      <Button onClick={() => props.viewActionsRef.current?.expandAll()}>Expand All</Button>
      <Button onClick={() => props.viewActionsRef.current?.collapseAll()}>Collapse All</Button>
      {separator("s1")}
      <Button onClick={props.onTop}>Top</Button>
      <Button onClick={props.onBottom}>Bottom</Button>
      {view === "list" ? (
        <>
          {separator("s2")}
          {props.hasTeams ? <Button onClick={props.onTeams}>Teams</Button> : null}
          <Button onClick={props.onDebug}>Debug</Button>
        </>
      ) : null}
      <span className="view-toolbar__spacer" />
      {props.shellMode ? (
        <Button onClick={props.onOpenInBrowser} title="Open in browser and hide this window">
          Open in Browser
        </Button>
      ) : null}
      <Button onClick={props.onSettings} title="Settings">
        <Icon name="gear" />
      </Button>
    </div>
  );
}
