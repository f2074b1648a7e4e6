/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly PUBLIC_SERVER_URL?: string;
  readonly PUBLIC_SERVER_API_PATH?: string;
  readonly PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED?: string;
}
