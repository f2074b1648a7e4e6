// Run in every page before its own scripts, as the desktop program does: the IPC object and the
// runtime flag, frozen and not writable. Calls go through the binding __torvikHost to the Node fakes.
export const HOST_BINDING = "__torvikHost";
export const DELIVER = "__torvikDeliver";

export const INIT_SCRIPT = `(() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__TORVIK__")) {
    return;
  }
  const host = window.${HOST_BINDING};
  const callbacks = new Map();
  let nextCallback = 1;
  const invoke = (command, args) =>
    host(String(command), args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args))).then(
      (answer) => {
        if (answer.ok) {
          return answer.value;
        }
        throw answer.error;
      },
    );
  const transformCallback = (fn, once) => {
    if (typeof fn !== "function") {
      throw new TypeError("transformCallback: a function is needed");
    }
    const id = nextCallback++;
    callbacks.set(id, { fn, once: once === true });
    return id;
  };
  const unregisterCallback = (id) => {
    callbacks.delete(Number(id));
  };
  Object.defineProperty(window, "${DELIVER}", {
    value: (handlers, raw) => {
      for (const id of handlers) {
        const entry = callbacks.get(id);
        if (!entry) {
          continue;
        }
        if (entry.once) {
          callbacks.delete(id);
        }
        entry.fn(raw);
      }
    },
  });
  Object.defineProperty(window, "__TORVIK__", {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
  Object.defineProperty(window, "__TORVIK_DESKTOP__", {
    value: true,
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();`;
