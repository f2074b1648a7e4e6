// The add and edit dialogs of a bank account. The add dialog checks the typed number as it changes
// and sends it as typed (the service normalises it); only a number whose control digits match goes.
import { Dialog } from "radix-ui";
import { useEffect, useState, type FormEvent } from "react";

import { DialogFrame } from "../../blocks/DialogFrame";
import { BANK_ACCOUNT_CURRENCIES, typedAccountState, type BankAccountCurrency } from "../../banking/accountNumber";
import type { BankAccount } from "../../contract/settings.partners";
import { useTranslations } from "../../i18n/MessageProvider";

export interface NewAccount {
  accountNumber: string;
  label: string | null;
  currency: BankAccountCurrency;
  isDefault: boolean;
}

function CurrencyField(props: { id: string; value: BankAccountCurrency; onChange: (value: BankAccountCurrency) => void }) {
  const t = useTranslations("settings");
  return (
    <div className="field">
      <label htmlFor={props.id}>{t("bankAccounts.currency")}</label>
      <select id={props.id} value={props.value} onChange={(e) => props.onChange(e.target.value as BankAccountCurrency)}>
        {BANK_ACCOUNT_CURRENCIES.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
      </select>
    </div>
  );
}

function LabelField(props: { id: string; value: string; onChange: (value: string) => void }) {
  const t = useTranslations("settings");
  return (
    <div className="field">
      <label htmlFor={props.id}>{t("bankAccounts.label")}</label>
      <input id={props.id} value={props.value} maxLength={100} placeholder={t("bankAccounts.labelPlaceholder")} onChange={(e) => props.onChange(e.target.value)} />
    </div>
  );
}

export function AddAccountDialog(props: { open: boolean; onOpenChange: (open: boolean) => void; hasDefault: boolean; saving: boolean; onAdd: (account: NewAccount) => Promise<boolean> }) {
  const t = useTranslations("settings");
  const [number, setNumber] = useState("");
  const [label, setLabel] = useState("");
  const [currency, setCurrency] = useState<BankAccountCurrency>("RSD");
  const [isDefault, setIsDefault] = useState(false);
  const typed = typedAccountState(number);
  const bad = typed.state === "invalid" || typed.state === "badControl";

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (typed.state !== "ok" || props.saving) {
      return;
    }
    const added = await props.onAdd({ accountNumber: number, label: label.trim() === "" ? null : label.trim(), currency, isDefault: props.hasDefault && isDefault });
    if (added) {
      setNumber("");
      setLabel("");
      setCurrency("RSD");
      setIsDefault(false);
      props.onOpenChange(false);
    }
  };

  return (
    <DialogFrame open={props.open} onClose={() => props.onOpenChange(false)} title={t("bankAccounts.addTitle")} description={t("bankAccounts.addDescription")} marker="data-add-account">
      <form className="bank-dialog-form" onSubmit={(e) => void submit(e)} noValidate>
        <div className="field">
          <label htmlFor="account-number">{t("bankAccounts.number")}</label>
          <input
            id="account-number"
            value={number}
            inputMode="numeric"
            autoComplete="off"
            placeholder="160-0000000246813-38"
            aria-invalid={bad ? "true" : undefined}
            aria-describedby="account-number-state"
            onChange={(e) => setNumber(e.target.value)}
          />
          <p id="account-number-state" className={`account-state ${typed.state}${bad ? " field-error" : ""}`} data-account-state={typed.state}>
            {typed.state === "ok" ? `${typed.formatted}${typed.bankName ? ` · ${typed.bankName}` : ""}` : null}
            {typed.state === "invalid" ? t("bankAccounts.invalidNumber") : null}
            {typed.state === "badControl" ? t("bankAccounts.badControl") : null}
          </p>
        </div>
        <LabelField id="account-label" value={label} onChange={setLabel} />
        <CurrencyField id="account-currency" value={currency} onChange={setCurrency} />
        {props.hasDefault ? (
          <label className="check">
            <input type="checkbox" checked={isDefault} onChange={(e) => setIsDefault(e.target.checked)} />
            <span>{t("bankAccounts.makeDefaultOnAdd")}</span>
          </label>
        ) : null}
        <div className="dialog-buttons">
          <Dialog.Close asChild>
            <button type="button" className="btn">
              {t("bankAccounts.cancel")}
            </button>
          </Dialog.Close>
          <button type="submit" className="btn primary" disabled={typed.state !== "ok" || props.saving}>
            {t("bankAccounts.add")}
          </button>
        </div>
      </form>
    </DialogFrame>
  );
}

export interface AccountChange {
  id: string;
  label: string | null;
  currency: BankAccountCurrency;
  isActive: boolean;
}

export function EditAccountDialog(props: { account: BankAccount | null; onClose: () => void; saving: boolean; onSave: (change: AccountChange) => Promise<boolean> }) {
  const t = useTranslations("settings");
  const account = props.account;
  const [label, setLabel] = useState("");
  const [currency, setCurrency] = useState<BankAccountCurrency>("RSD");
  const [active, setActive] = useState(true);
  useEffect(() => {
    if (account) {
      setLabel(account.label ?? "");
      setCurrency((BANK_ACCOUNT_CURRENCIES as readonly string[]).includes(account.currency) ? (account.currency as BankAccountCurrency) : "RSD");
      setActive(account.isActive);
    }
  }, [account]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!account || props.saving) {
      return;
    }
    const saved = await props.onSave({ id: account.id, label: label.trim() === "" ? null : label.trim(), currency, isActive: account.isDefault ? true : active });
    if (saved) {
      props.onClose();
    }
  };

  return (
    <DialogFrame open={account !== null} onClose={props.onClose} title={t("bankAccounts.editTitle")} description={account?.formatted ?? ""} marker="data-edit-account">
      <form className="bank-dialog-form" onSubmit={(e) => void submit(e)} noValidate>
        <LabelField id="edit-account-label" value={label} onChange={setLabel} />
        <CurrencyField id="edit-account-currency" value={currency} onChange={setCurrency} />
        {account && !account.isDefault ? (
          <label className="check">
            <input type="checkbox" checked={active} onChange={(e) => setActive(e.target.checked)} />
            <span>{t("bankAccounts.active")}</span>
          </label>
        ) : null}
        <div className="dialog-buttons">
          <button type="button" className="btn" onClick={props.onClose}>
            {t("bankAccounts.cancel")}
          </button>
          <button type="submit" className="btn primary" disabled={props.saving}>
            {t("bankAccounts.save")}
          </button>
        </div>
      </form>
    </DialogFrame>
  );
}
