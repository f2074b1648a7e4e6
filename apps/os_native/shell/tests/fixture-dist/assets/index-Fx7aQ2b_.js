// Stands in for the interface's main module until the web build exists.
const root = document.getElementById("root");
root.textContent = "Torvik: embedded web interface placeholder";
window.__torvikFixture = { started: true, path: location.pathname };
