import { SimpleMessages, SimpleSessionList } from "./views/layout/SimpleViews";
import { useApp, usePageData } from "./stores";

// The application root. It runs the page's data flow and shows the current
// view. The simple list and message views stand in until the full picker
// and message list are mounted here.
export function App() {
  usePageData();
  const view = useApp((s) => s.view);
  return (
    <div className="app">
      <main className="main-content">{view === "picker" ? <SimpleSessionList /> : <SimpleMessages />}</main>
    </div>
  );
}
