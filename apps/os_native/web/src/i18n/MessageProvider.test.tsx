// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { Catalogs } from "./catalog";
import { MessageProvider, translations, useLocale, useTranslations } from "./MessageProvider";
import { domRootPerTest } from "../testing/domRoot";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const catalogs: Catalogs = {
  sr: { desktop: { later: "Kasnije", hint: "Pročitajte <help>uputstvo</help>." } },
  en: { desktop: { later: "Later", hint: "Read the <help>guide</help>." } },
};

function Probe() {
  const t = useTranslations("desktop");
  const locale = useLocale();
  return (
    <p>
      <span id="locale">{locale}</span> <span id="later">{t("later")}</span>{" "}
      <span id="hint">{t.rich("hint", { help: (parts) => <a href="#help">{parts}</a> })}</span>
    </p>
  );
}

const dom = domRootPerTest();
afterEach(() => {
  document.cookie = "locale=; path=/; max-age=0";
  window.history.replaceState(null, "", "/");
  vi.restoreAllMocks();
});

describe("MessageProvider", () => {
  it("gives each locale its catalog, rich text as elements, and writes the locale cookie", () => {
    const error = vi.spyOn(console, "error");
    window.history.replaceState(null, "", "/en/pos");
    act(() => dom.root.render(<MessageProvider catalogs={catalogs}><Probe /></MessageProvider>));
    expect(dom.container.querySelector("#later")?.textContent).toBe("Later");
    expect(dom.container.querySelector("#hint a")?.textContent).toBe("guide");
    expect(dom.container.querySelector("#hint")?.textContent).toBe("Read the guide.");
    expect(document.cookie).toBe("locale=en");

    act(() => dom.root.render(<MessageProvider locale="sr" catalogs={catalogs}><Probe /></MessageProvider>));
    expect(dom.container.querySelector("#locale")?.textContent).toBe("sr");
    expect(dom.container.querySelector("#later")?.textContent).toBe("Kasnije");
    expect(error).not.toHaveBeenCalled();
  });

  it("a locale without a catalog falls back to Serbian", () => {
    act(() => dom.root.render(<MessageProvider locale="en" catalogs={{ sr: catalogs.sr! }}><Probe /></MessageProvider>));
    expect(dom.container.querySelector("#later")?.textContent).toBe("Kasnije");
  });

  it("outside React, translations() reads the bundled catalog of the current locale", () => {
    window.history.replaceState(null, "", "/en");
    expect(translations("desktop")("updateAvailable", { version: "0.5.34" })).toBe("Update 0.5.34 is available.");
    expect(translations("desktop", "sr")("updateAvailable", { version: "0.5.34" })).toBe("Dostupna je verzija 0.5.34.");
  });
});
