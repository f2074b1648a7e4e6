// Its own module: the bank accounts page lives with the settings pages.
export { default } from "../../../settings/bankAccounts/BankAccountsPage";
