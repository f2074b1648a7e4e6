// A form's labelled text field: the error (after a tried save) in place of the help, and the input
// marked invalid while the error shows. Write-only secrets are password fields of the same kind.
import type { InputHTMLAttributes, ReactNode, Ref } from "react";

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "id" | "value" | "onChange" | "aria-invalid"> {
  id: string;
  label: ReactNode;
  value: string;
  onValue: (value: string) => void;
  error?: ReactNode;
  help?: ReactNode;
  inputRef?: Ref<HTMLInputElement>;
}

export function TextField({ id, label, value, onValue, error, help, inputRef, ...input }: TextFieldProps) {
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input id={id} ref={inputRef} value={value} aria-invalid={error ? "true" : undefined} onChange={(e) => onValue(e.target.value)} {...input} />
      {error ? <p className="field-error">{error}</p> : help ? <p className="help">{help}</p> : null}
    </div>
  );
}

// Never pre-filled: what is typed replaces the stored secret, so the browser must not fill it.
export function SecretField(props: Omit<TextFieldProps, "type">) {
  return <TextField autoComplete="new-password" {...props} type="password" />;
}
