import { describe, expect, it } from "vitest";

import { localKeys } from "../../core/storageKeys";
import { defaultCameraChoice, DoorMode } from "./doorMode";

function setUp() {
  const map = new Map<string, string>();
  const storage = {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  } as unknown as Storage;
  const clock = { now: 1_000_000 };
  const door = new DoorMode({ storage: () => storage, now: () => clock.now });
  return { map, storage, clock, door };
}

const start = { displayId: "d1", deviceName: "  Entrance 1 ", cameraEnabled: true };

describe("door mode", () => {
  it.each([
    ["123", false],
    ["123456789", false],
    ["12a4", false],
    ["", false],
    ["0000", true],
    ["12345678", true],
  ])("PIN %j accepted: %s", async (pin, ok) => {
    const { door, map } = setUp();
    if (ok) {
      await door.enter({ ...start, pin });
      expect(door.current()).toMatchObject({ displayId: "d1", deviceName: "Entrance 1", cameraEnabled: true });
      expect(door.current()!.pinHash).toMatch(/^[0-9a-f]{64}$/);
      expect(door.current()!.pinSalt).toMatch(/^[0-9a-f]{32}$/);
      expect(map.get(localKeys.doorMode)).not.toContain(pin);
    } else {
      await expect(door.enter({ ...start, pin })).rejects.toThrow("Door mode PIN must be 4–8 digits.");
      expect(map.size).toBe(0);
    }
  });

  it("five wrong PINs lock for 60 s, and five more after that lock again; the right one ends door mode", async () => {
    const { door, clock, map } = setUp();
    await door.enter({ ...start, pin: "4321" });
    let told = 0;
    door.subscribe(() => told++);
    for (let round = 0; round < 2; round++) {
      for (let i = 0; i < 4; i++) expect(await door.tryExit("1111")).toBe("wrong_pin");
      expect(await door.tryExit("1111")).toBe("locked_out");
      clock.now += 59_000;
      expect(await door.tryExit("4321")).toBe("locked_out");
      clock.now += 1_001;
    }
    expect(door.isConfigured()).toBe(true);
    expect(await door.tryExit("4321")).toBe("ok");
    expect(door.current()).toBeNull();
    expect(map.size).toBe(0);
    expect(told).toBe(1);
  });

  it.each([
    ["without pinHash", { displayId: "d1", pinSalt: "00" }],
    ["without displayId", { pinHash: "ab", pinSalt: "00" }],
    ["unreadable", "{not json"],
  ])("a record %s counts as absent", (_name, value) => {
    const { door, map } = setUp();
    map.set(localKeys.doorMode, typeof value === "string" ? value : JSON.stringify(value));
    expect(door.current()).toBeNull();
  });

  it.each([
    ["Mozilla/5.0 (Linux; Android 13; SM-X200) AppleWebKit/537.36 Chrome/120 Safari/537.36", false],
    ["Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 Chrome/120 Mobile Safari/537.36", true],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", true],
  ])("camera default for %s is %s", (ua, on) => {
    expect(defaultCameraChoice(ua)).toBe(on);
  });
});
