// Logging time on a task: the date (today), hours with a comma or a point, whole minutes and a note;
// the sum must be 1 to 1,440 minutes.
import { useQueryClient } from "@tanstack/react-query";
import { Dialog } from "radix-ui";
import { useEffect, useState, type FormEvent } from "react";
import { toast } from "sonner";

import { api } from "../app/services";
import { useTranslations } from "../i18n/MessageProvider";
import { canLog, dropWorkQueries, errorMessage, loggedMinutes, todayIsoDate } from "./helpers";

export function LogTimeDialog(props: { task: { id: string; title: string } | null; onClose: () => void }) {
  const t = useTranslations("engagements");
  const client = useQueryClient();
  const [date, setDate] = useState(todayIsoDate());
  const [hours, setHours] = useState("");
  const [minutes, setMinutes] = useState("");
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const task = props.task;
  useEffect(() => {
    if (task) {
      setDate(todayIsoDate());
      setHours("");
      setMinutes("");
      setNote("");
    }
  }, [task]);
  const total = loggedMinutes(hours, minutes);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!task || !canLog(total) || date === "") {
      return;
    }
    setBusy(true);
    try {
      await api.tasks.logTime({ taskId: task.id, date, minutes: total, note: note.trim() === "" ? null : note.trim() });
      await dropWorkQueries(client);
      toast.success(t("time.logged"));
      props.onClose();
    } catch (error) {
      toast.error(errorMessage(error, t("common.error")));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog.Root open={task !== null} onOpenChange={(open) => !open && !busy && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" data-log-time-dialog="">
          <Dialog.Title className="dialog-title">{t("time.title")}</Dialog.Title>
          <Dialog.Description className="dialog-description">{task?.title ?? ""}</Dialog.Description>
          <form onSubmit={(e) => void submit(e)}>
            <div className="field">
              <label htmlFor="log-date">{t("time.date")}</label>
              <input id="log-date" type="date" required value={date} onChange={(e) => setDate(e.target.value)} />
            </div>
            <div className="field-row">
              <div className="field">
                <label htmlFor="log-hours">{t("time.hours")}</label>
                <input id="log-hours" inputMode="decimal" value={hours} onChange={(e) => setHours(e.target.value)} />
              </div>
              <div className="field">
                <label htmlFor="log-minutes">{t("time.minutes")}</label>
                <input id="log-minutes" inputMode="numeric" value={minutes} onChange={(e) => setMinutes(e.target.value)} />
              </div>
            </div>
            <div className="field">
              <label htmlFor="log-note">{t("time.note")}</label>
              <input id="log-note" value={note} onChange={(e) => setNote(e.target.value)} />
            </div>
            <div className="dialog-buttons">
              <button type="button" className="btn" disabled={busy} onClick={props.onClose}>
                {t("common.cancel")}
              </button>
              <button type="submit" className="btn primary" disabled={busy || !canLog(total)} data-log-save="">
                {busy ? t("common.loading") : t("common.save")}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
