// npm run double -- --port N --seed test|demo [--host 127.0.0.1]
// Serves the back-end double on a loopback address, prints its origin on the first line of its
// output, and ends on SIGINT or SIGTERM.
import { SEEDS } from "./seeds";
import { isLoopbackHost } from "./server";
import { programDouble } from "./program";

function option(args: readonly string[], name: string): string | undefined {
  const at = args.indexOf(`--${name}`);
  if (at >= 0) {
    return args[at + 1];
  }
  const inline = args.find((a) => a.startsWith(`--${name}=`));
  return inline?.slice(name.length + 3);
}

function fail(message: string): never {
  console.error(`double: ${message}`);
  process.exit(2);
}

async function main(): Promise<void> {
  const args = process.argv.slice(2);
  const portText = option(args, "port") ?? "0";
  const port = Number(portText);
  if (!Number.isInteger(port) || port < 0 || port > 65_535) {
    fail(`--port takes a port number, not ${portText}`);
  }
  const seed = option(args, "seed") ?? "test";
  if (!(seed in SEEDS)) {
    fail(`--seed takes one of ${Object.keys(SEEDS).join(", ")}, not ${seed}`);
  }
  const host = option(args, "host") ?? "127.0.0.1";
  if (!isLoopbackHost(host)) {
    fail(`the double binds loopback only, not ${host}`);
  }
  const double = programDouble(seed);
  const origin = await double.listen(port, host).catch((error: Error) => fail(error.message));
  console.log(origin);
  const signIn = double.currentSeed.signIn;
  if (signIn) {
    console.log(`demo sign-in: ${signIn.email} / ${signIn.password}`);
  }
  let stopping = false;
  const stop = (signal: string) => {
    if (stopping) {
      return;
    }
    stopping = true;
    console.log(`double: ${signal}, stopping`);
    void double.close().then(() => process.exit(0));
  };
  process.on("SIGINT", () => stop("SIGINT"));
  process.on("SIGTERM", () => stop("SIGTERM"));
}

void main();
