import { describe, expect, it } from "vitest";

import { loadAccessList, refusal } from "./acl";

describe("the fake bridge's access list", () => {
  const list = loadAccessList();

  it("grants window main the 140 plugin commands of the permission files", () => {
    expect(list.windows).toEqual(["main"]);
    expect(list.allowed.size).toBe(140);
    expect([...list.allowed].filter((c) => c.startsWith("plugin:taxcore-lpfr|"))).toHaveLength(37);
  });

  it.each([
    ["plugin:window|title", null],
    ["plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"],
    ["plugin:dialog|message", null],
    ["plugin:opener|open_path", null],
    ["plugin:opener|open_url", null],
    ["plugin:app|version", null],
    ["plugin:app|app_hide", "Command plugin:app|app_hide not allowed by ACL"],
    ["plugin:log|log", null],
    ["plugin:webview|internal_toggle_devtools", null],
    ["plugin:webview|print", "Command plugin:webview|print not allowed by ACL"],
    ["plugin:taxcore-lpfr|fiscalize_offline_sale", null],
    ["plugin:taxcore-lpfr|no_such", "Command plugin:taxcore-lpfr|no_such not allowed by ACL"],
    ["plugin:fs|read_file", "Command plugin:fs|read_file not allowed by ACL"],
    ["sdc_clear", null],
    ["no_such_command", null],
  ])("%s", (command, expected) => {
    expect(refusal(list, command)).toBe(expected);
  });
});
