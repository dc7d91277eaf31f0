// The views of an open session: the message list and the message detail
// with its side panels, plus the pop-out dialog that other views reuse.

import "./session.css";

export { MessageListScreen, type MessageListScreenProps } from "./MessageListScreen";
export { MessageList, type MessageListProps } from "./MessageList";
export { DetailView, type DetailViewProps } from "./DetailView";
export { PopoutDialog, isPopoutOpen, type PopoutDialogProps } from "./PopoutDialog";
