import { usePageData } from "./stores";

// The application root. It runs the page's data flow; the views are mounted
// here as they arrive.
export function App() {
  usePageData();
  return (
    <div className="app">
      <div className="app__main">Skrivo</div>
    </div>
  );
}
