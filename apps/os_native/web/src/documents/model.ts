// The document model the PDF renderer lays out: lengths in millimetres, text sizes in points.
export type Rgb = readonly [number, number, number];
export type Align = "left" | "center" | "right";

export interface TableColumn {
  header: string;
  width?: number;
  align?: Align;
}

export interface TableStyle {
  headerFill?: Rgb | null;
  headerColor?: Rgb;
  headerBold?: boolean;
  border?: boolean;
  fontSize?: number;
  cellPadding?: number;
  footFill?: Rgb | null;
}

export interface LabelledRow {
  label: string;
  value: string;
  bold: boolean;
}

export type DocumentBlock =
  | { type: "heading"; text: string; level?: 1 | 2 | 3; align?: Align }
  | { type: "paragraph"; text: string; size?: number; align?: Align; muted?: boolean }
  | { type: "spacer"; height?: number }
  | { type: "hr" }
  | { type: "table"; columns?: TableColumn[]; headers?: string[]; rows: string[][]; foot?: string[]; style?: TableStyle }
  | { type: "keyValue"; rows: LabelledRow[]; labelWidth?: number; labelBold?: boolean; size?: number }
  | { type: "totals"; rows: LabelledRow[]; valueWidth?: number; size?: number }
  | { type: "columns"; widths?: number[]; gap?: number; columns: DocumentBlock[][] }
  | { type: "panel"; blocks: DocumentBlock[]; padding?: number; fill?: Rgb | null; border?: boolean }
  | { type: "image"; src: string; width?: number; height?: number; align?: Align; caption?: string }
  | { type: "footer"; text?: string; pageNumbers?: boolean; size?: number };

export interface DocumentMetadata {
  title?: string;
  author?: string;
  subject?: string;
}

export interface DocumentModel {
  orientation?: "portrait" | "landscape";
  margin?: number;
  title?: string;
  subtitle?: string;
  metadata?: DocumentMetadata;
  blocks: DocumentBlock[];
}
