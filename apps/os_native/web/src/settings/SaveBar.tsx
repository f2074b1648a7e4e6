// The settings form's shared pieces: the sticky save bar (its Discard says the changes are gone), the guard against leaving with unsaved
// changes (in-app navigation and the browser window), the registry of unsaved tabs, and the page a
// settings form shows when its settings cannot be read.
import "../styles/blocks.css";

import { useBlocker } from "@tanstack/react-router";
import { Dialog } from "radix-ui";
import { createContext, useCallback, useContext, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { messageOf } from "../banking/refresh";
import { Banner } from "../blocks/parts";
import { useTranslations } from "../i18n/MessageProvider";

// `page` names the page's data mark ("mailgun" is data-mailgun-page).
export function SettingsLoadError(props: { page: string; title: ReactNode; error: unknown }) {
  const mark = { [`data-${props.page}-page`]: "" };
  return (
    <section className="settings-page" {...mark}>
      <Banner tone="bad">
        <strong>{props.title}</strong>
        <div>{messageOf(props.error)}</div>
      </Banner>
    </section>
  );
}

export function SaveBar(props: { dirty: boolean; saving: boolean; onDiscard: () => void; onSave?: () => void; extra?: ReactNode }) {
  const t = useTranslations("settings");
  return (
    <div className="save-bar" data-save-bar="">
      <span aria-live="polite" className="save-bar-note">
        {props.dirty ? t("form.unsavedChanges") : ""}
      </span>
      <div className="save-bar-buttons">
        {props.extra}
        {props.dirty ? (
          <button
            type="button"
            className="btn"
            disabled={props.saving}
            onClick={() => {
              props.onDiscard();
              toast.info(t("form.discarded"));
            }}
          >
            {t("form.discard")}
          </button>
        ) : null}
        <button type={props.onSave ? "button" : "submit"} className="btn primary" disabled={!props.dirty || props.saving} onClick={props.onSave} data-save="">
          {props.saving ? t("form.saving") : t("form.save")}
        </button>
      </div>
    </div>
  );
}

// A question with a stay and a go button; used by the leave guard and the tab switch.
export function ConfirmDialog(props: { open: boolean; title: string; description: string; stay: string; go: string; onStay: () => void; onGo: () => void }) {
  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => !open && props.onStay()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" role="alertdialog" data-confirm-dialog="">
          <Dialog.Title className="dialog-title">{props.title}</Dialog.Title>
          <Dialog.Description className="dialog-description">{props.description}</Dialog.Description>
          <div className="dialog-buttons">
            <button type="button" className="btn" onClick={props.onStay}>
              {props.stay}
            </button>
            <button type="button" className="btn danger" onClick={props.onGo}>
              {props.go}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// While dirty, in-app navigation waits for the question and closing the window asks the browser's own.
export function LeaveGuard({ dirty }: { dirty: boolean }) {
  const t = useTranslations("settings");
  const blocker = useBlocker({ shouldBlockFn: () => dirty, enableBeforeUnload: () => dirty, withResolver: true });
  return (
    <ConfirmDialog
      open={blocker.status === "blocked"}
      title={t("form.leaveTitle")}
      description={t("form.leaveDescription")}
      stay={t("form.keepEditing")}
      go={t("form.leave")}
      onStay={() => blocker.reset?.()}
      onGo={() => blocker.proceed?.()}
    />
  );
}

interface Registry {
  report(id: string, dirty: boolean): void;
  withdraw(id: string): void;
  anyDirty(): boolean;
}

const UnsavedContext = createContext<Registry | null>(null);

// A group of forms (the tabs of one page); it answers whether any of them is dirty.
export function UnsavedChangesProvider({ children }: { children: ReactNode }) {
  const flags = useRef(new Map<string, boolean>());
  const [, changed] = useState(0);
  const registry = useMemo<Registry>(
    () => ({
      report: (id, dirty) => {
        if (flags.current.get(id) !== dirty) {
          flags.current.set(id, dirty);
          changed((n) => n + 1);
        }
      },
      withdraw: (id) => {
        if (flags.current.delete(id)) {
          changed((n) => n + 1);
        }
      },
      anyDirty: () => [...flags.current.values()].some(Boolean),
    }),
    [],
  );
  return <UnsavedContext.Provider value={registry}>{children}</UnsavedContext.Provider>;
}

// Reports a form's dirty flag under its own identity while mounted.
export function useReportUnsaved(dirty: boolean): void {
  const registry = useContext(UnsavedContext);
  const id = useId();
  useEffect(() => {
    registry?.report(id, dirty);
  }, [registry, id, dirty]);
  useEffect(() => () => registry?.withdraw(id), [registry, id]);
}

// A tab switch that asks first while any form of the group is dirty.
export function useGuardedTabs<T extends string>(initial: T): { tab: T; choose: (next: T) => void; dialog: ReactNode } {
  const t = useTranslations("settings");
  const registry = useContext(UnsavedContext);
  const [tab, setTab] = useState(initial);
  const [pending, setPending] = useState<T | null>(null);
  const choose = useCallback(
    (next: T) => {
      if (next === tab) {
        return;
      }
      if (registry?.anyDirty()) {
        setPending(next);
      } else {
        setTab(next);
      }
    },
    [registry, tab],
  );
  const dialog = (
    <ConfirmDialog
      open={pending !== null}
      title={t("form.switchTabTitle")}
      description={t("form.switchTabDescription")}
      stay={t("form.keepEditing")}
      go={t("form.switchAnyway")}
      onStay={() => setPending(null)}
      onGo={() => {
        if (pending !== null) {
          setTab(pending);
        }
        setPending(null);
      }}
    />
  );
  return { tab, choose, dialog };
}
