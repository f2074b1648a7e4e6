// The update page (test build only): the desktop update prompt as the provider stack shows it, with
// the toasts, over the fake desktop's updater. "?switch=off" builds it with the update switch off.
import "../../src/styles/tokens.css";

import { createRoot } from "react-dom/client";
import { Toaster } from "sonner";

import { installLogForwarder } from "../../src/bridge";
import { UpdatePrompt } from "../../src/app/update/UpdatePrompt";
import { MessageProvider } from "../../src/i18n/MessageProvider";

async function start(): Promise<void> {
  // The prompt's lines go to the desktop log, where the tests read them.
  await installLogForwarder().catch(() => undefined);
  const enabled = new URLSearchParams(location.search).get("switch") !== "off";
  const root = document.getElementById("root");
  if (root) {
    root.dataset.ready = "";
    createRoot(root).render(
      <MessageProvider>
        <UpdatePrompt enabled={enabled} />
        <Toaster position="top-right" richColors />
      </MessageProvider>,
    );
  }
}

void start();
