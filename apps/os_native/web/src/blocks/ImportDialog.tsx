// A CSV import's button, its hidden file picker and the dialog over the chosen file: the caller's
// preview and refused lines, and the run. While it runs the dialog stays open and cannot be closed;
// a run that fails keeps it open so the same file can be sent again.
import { Dialog } from "radix-ui";
import { Upload } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";

export const PREVIEW_ROWS = 5;
export const SHOWN_ISSUES = 10;

// The data marks of the button, the file input, the dialog and the confirm button, without "data-".
export interface ImportMarks {
  button: string;
  file: string;
  dialog: string;
  confirm: string;
}

const mark = (name: string) => ({ [`data-${name}`]: "" });

export interface ImportFileDialogProps<P> {
  marks: ImportMarks;
  buttonLabel: ReactNode;
  title: ReactNode;
  parse: (text: string) => P;
  onReadFailed: () => void;
  summary: (parsed: P) => ReactNode;
  body: (parsed: P) => ReactNode;
  cancelLabel: ReactNode;
  confirmLabel: (parsed: P) => ReactNode;
  busyLabel: ReactNode;
  canConfirm: (parsed: P) => boolean;
  // Resolves true when the run is over and the dialog may close.
  run: (parsed: P) => Promise<boolean>;
}

export function ImportFileDialog<P>(props: ImportFileDialogProps<P>) {
  const picker = useRef<HTMLInputElement>(null);
  const [file, setFile] = useState<{ name: string; parsed: P } | null>(null);
  const [running, setRunning] = useState(false);

  const reset = () => {
    setFile(null);
    if (picker.current) {
      picker.current.value = "";
    }
  };

  const choose = async (chosen: File | undefined) => {
    if (!chosen) {
      return;
    }
    try {
      setFile({ name: chosen.name, parsed: props.parse(await chosen.text()) });
    } catch {
      props.onReadFailed();
      reset();
    }
  };

  const run = async () => {
    if (!file) {
      return;
    }
    setRunning(true);
    try {
      if (await props.run(file.parsed)) {
        reset();
      }
    } finally {
      setRunning(false);
    }
  };

  return (
    <>
      <button type="button" className="btn" onClick={() => picker.current?.click()} {...mark(props.marks.button)}>
        <Upload size={15} aria-hidden="true" />
        {props.buttonLabel}
      </button>
      <input ref={picker} type="file" accept=".csv,text/csv,text/plain" hidden onChange={(e) => void choose(e.target.files?.[0])} {...mark(props.marks.file)} />
      <Dialog.Root open={file !== null} onOpenChange={(open) => !open && !running && reset()}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog wide" {...mark(props.marks.dialog)}>
            <Dialog.Title className="dialog-title">{props.title}</Dialog.Title>
            <Dialog.Description className="dialog-description">
              {file?.name} — {file ? props.summary(file.parsed) : null}
            </Dialog.Description>
            {file ? props.body(file.parsed) : null}
            <footer className="dialog-buttons">
              <button type="button" className="btn" disabled={running} onClick={reset}>
                {props.cancelLabel}
              </button>
              <button type="button" className="btn primary" disabled={running || !file || !props.canConfirm(file.parsed)} onClick={() => void run()} {...mark(props.marks.confirm)}>
                {running ? props.busyLabel : file ? props.confirmLabel(file.parsed) : null}
              </button>
            </footer>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </>
  );
}

export interface PreviewColumn<R> {
  head: ReactNode;
  cell: (row: R) => ReactNode;
  num?: boolean;
}

// The file's first rows, and how many more there are.
export function ImportPreview<R>(props: { rows: readonly R[]; rowKey: (row: R) => string | number; columns: readonly PreviewColumn<R>[]; more: (count: number) => ReactNode }) {
  if (props.rows.length === 0) {
    return null;
  }
  const num = (c: PreviewColumn<R>) => (c.num ? "num" : undefined);
  return (
    <>
      <table className="import-preview">
        <thead>
          <tr>
            {props.columns.map((c, at) => (
              <th key={at} className={num(c)}>
                {c.head}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {props.rows.slice(0, PREVIEW_ROWS).map((r) => (
            <tr key={props.rowKey(r)}>
              {props.columns.map((c, at) => (
                <td key={at} className={num(c)}>
                  {c.cell(r)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      {props.rows.length > PREVIEW_ROWS ? <p className="muted">{props.more(props.rows.length - PREVIEW_ROWS)}</p> : null}
    </>
  );
}

// The file's refused lines: the first ten, and how many more there are.
export function ImportIssues(props: { tone: "warn" | "bad"; mark: string; heading?: ReactNode; items: readonly { key: string; text: ReactNode }[]; more: (count: number) => ReactNode }) {
  if (props.items.length === 0) {
    return null;
  }
  return (
    <div className={`banner tone-${props.tone}`} role="status" {...mark(props.mark)}>
      <div className="banner-body">
        {props.heading ? <strong>{props.heading}</strong> : null}
        <ul>
          {props.items.slice(0, SHOWN_ISSUES).map((item) => (
            <li key={item.key}>{item.text}</li>
          ))}
        </ul>
        {props.items.length > SHOWN_ISSUES ? <p>{props.more(props.items.length - SHOWN_ISSUES)}</p> : null}
      </div>
    </div>
  );
}
