// The application root. For now a frame that shows the page is alive; the
// views are mounted here as they arrive.
export function App() {
  return (
    <div className="app">
      <div className="app__main">Skrivo</div>
    </div>
  );
}
