/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly PUBLIC_SERVER_URL?: string;
  readonly PUBLIC_SERVER_API_PATH?: string;
  readonly PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED?: string;
}

// The QR encoder ships without types; only the matrix builder is used.
declare module "qrcode" {
  export interface QRCodeMatrix {
    modules: { size: number; get(row: number, column: number): boolean | number };
  }
  export function create(text: string, options?: { errorCorrectionLevel?: "L" | "M" | "Q" | "H" }): QRCodeMatrix;
}

// A built-in document template with its expression texts precompiled by the build.
declare module "*.template.json?precompiled" {
  const built: { template: unknown; expressions: Readonly<Record<string, unknown>> };
  export default built;
}

// A file's bytes as one Base64 text, made by the build.
declare module "*?base64" {
  const base64: string;
  export default base64;
}
