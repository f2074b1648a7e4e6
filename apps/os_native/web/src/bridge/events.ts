// Native events through the framework's event plugin: each subscription registers a page callback
// and answers the function that ends it.
import { invoke, ipcBridge, IpcUnavailableError } from "./ipc";

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type Unsubscribe = () => void;

export async function subscribe<T>(event: string, handler: (payload: T, raw: NativeEvent<T>) => void): Promise<Unsubscribe> {
  const bridge = ipcBridge();
  if (!bridge) {
    throw new IpcUnavailableError("plugin:event|listen");
  }
  const callback = bridge.transformCallback((raw) => {
    const e = raw as NativeEvent<T>;
    handler(e.payload, e);
  });
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: callback });
  } catch (failure) {
    bridge.unregisterCallback(callback);
    throw failure;
  }
  let ended = false;
  return () => {
    if (ended) {
      return;
    }
    ended = true;
    bridge.unregisterCallback(callback);
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

// Payload of "taxcore-lpfr:card-status".
export interface CardStatusEvent {
  cardPresent: boolean;
  readerPresent: boolean;
  readerName: string | null;
  reconnected: boolean;
}

export const CARD_STATUS_EVENT = "taxcore-lpfr:card-status";
export const NATIVE_LOG_EVENT = "log://log";

export function onCardStatus(handler: (status: CardStatusEvent) => void): Promise<Unsubscribe> {
  return subscribe<CardStatusEvent>(CARD_STATUS_EVENT, (p) =>
    handler({
      cardPresent: p.cardPresent === true,
      readerPresent: p.readerPresent === true,
      readerName: typeof p.readerName === "string" ? p.readerName : null,
      reconnected: p.reconnected === true,
    }),
  );
}
