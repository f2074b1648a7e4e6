import { describe, expect, it } from "vitest";

import { parseBuildSettings, serverUrl } from "./buildSettings";

const URL_OK = "https://app.example.test";
const API_PATH_TEXT = 'API Path must start with "/" if provided.';

describe("build settings", () => {
  it("keeps the three settings with their defaults", () => {
    expect(parseBuildSettings({ PUBLIC_SERVER_URL: URL_OK })).toEqual({
      PUBLIC_SERVER_URL: URL_OK,
      PUBLIC_SERVER_API_PATH: "/api",
      PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED: false,
    });
    expect(Object.isFrozen(parseBuildSettings({ PUBLIC_SERVER_URL: URL_OK }))).toBe(true);
  });

  it.each([
    ["TRUE", true],
    ["True", true],
    ["true", true],
    ["1", false],
    ["yes", false],
    [undefined, false],
  ])("the update check with %j is %s", (text, on) => {
    expect(parseBuildSettings({ PUBLIC_SERVER_URL: URL_OK, PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED: text }).PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED).toBe(on);
  });

  it.each([
    ["no server URL", { PUBLIC_SERVER_URL: undefined }, "PUBLIC_SERVER_URL", undefined],
    ["a server URL that is not absolute", { PUBLIC_SERVER_URL: "/relative" }, "PUBLIC_SERVER_URL", undefined],
    ["an API path without its slash", { PUBLIC_SERVER_URL: URL_OK, PUBLIC_SERVER_API_PATH: "api" }, "PUBLIC_SERVER_API_PATH", API_PATH_TEXT],
    ["an empty API path", { PUBLIC_SERVER_URL: URL_OK, PUBLIC_SERVER_API_PATH: "" }, "PUBLIC_SERVER_API_PATH", API_PATH_TEXT],
  ])("refuses %s", (_name, raw, field, message) => {
    let issues: { path: PropertyKey[]; message: string }[] = [];
    try {
      parseBuildSettings(raw);
    } catch (error) {
      issues = (error as { issues: typeof issues }).issues;
    }
    expect(issues.map((i) => i.path.join("."))).toEqual([field]);
    if (message !== undefined) {
      expect(issues[0]?.message).toBe(message);
    }
  });

  it.each([
    ["http://127.0.0.1:4174", "http://127.0.0.1:4174/healthcheck"],
    ["http://127.0.0.1:4174/", "http://127.0.0.1:4174/healthcheck"],
    ["https://app.example.test/base", "https://app.example.test/base/healthcheck"],
  ])("serverUrl(%j) joins one slash", (base, out) => {
    expect(serverUrl(base, "/healthcheck")).toBe(out);
  });
});
