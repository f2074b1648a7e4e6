// The five chart colours, taken in turn by the invoice types of a chart.
export const CHART_PALETTE = ["#2563eb", "#16a34a", "#d97706", "#9333ea", "#dc2626"] as const;
