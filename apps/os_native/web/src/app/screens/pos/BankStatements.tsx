// Its own module: the bank statements screen lives with the banking rules it shares.
export { default } from "../../../banking/BankStatementsPage";
