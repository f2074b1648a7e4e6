// Its own module: the sales report.
export { default } from "../../../report/SalesReportPage";
