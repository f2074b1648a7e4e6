// Saving bytes the list made: the save dialog inside the desktop program, a download in a browser.
import type { FileFilter } from "../../bridge/commands";
import { browserDownload, saveBytesToFile } from "../../bridge/fileSave";
import { isDesktopHost } from "../../bridge/host";

export async function saveBinary(bytes: Uint8Array, fileName: string, mediaType: string, options: { dialogTitle?: string; filter: FileFilter }): Promise<boolean> {
  if (isDesktopHost()) {
    return saveBytesToFile(bytes, fileName, options);
  }
  browserDownload(bytes, fileName, mediaType);
  return true;
}
