// The loopback origins of the test builds: the page's server and the back-end double. One JSON file,
// so the shell scripts that build the interface read the same values.
import { readFileSync } from "node:fs";

export const origins = JSON.parse(readFileSync(new URL("./origins.json", import.meta.url), "utf8")) as {
  page: string;
  double: string;
};
