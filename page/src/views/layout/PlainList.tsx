// The message list's place while the session's messages show as plain
// rows: the simple rows, with expand and collapse all in the toolbar.

import { SimpleMessages } from "./SimpleViews";
import { useViewActions, type ViewActionsRef } from "./viewActions";

export function PlainList(props: { viewActionsRef: ViewActionsRef; onExpandAll: () => void; onCollapseAll: () => void }) {
  useViewActions(props.viewActionsRef, { expandAll: props.onExpandAll, collapseAll: props.onCollapseAll });
  return <SimpleMessages />;
}
