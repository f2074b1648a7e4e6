// The seat map benchmark (test build only): a venue of 5,000 seats drawn by the seat map viewer, with
// the time from rendering to the first draw of its layer and of one wheel step to the next draw.
import "../../src/styles/tokens.css";
import "../../src/styles/base.css";

import { StrictMode, useCallback, useRef, useState } from "react";
import { createRoot } from "react-dom/client";

import type { EvSeat, EvSection } from "../../src/contract/events.venues";
import { DEFAULT_SEAT_MAP_CONFIG, type Availability } from "../../src/events/seatMap/geometry";
import { SeatMapViewer } from "../../src/events/seatMap/SeatMapViewer";
import { CATALOGS, catalogsFromFiles, type Catalogs, type MessageTree } from "../../src/i18n/catalog";
import { currentLocale, LOCALES } from "../../src/i18n/locale";
import { MessageProvider, useTranslations } from "../../src/i18n/MessageProvider";

const own = catalogsFromFiles(import.meta.glob<MessageTree>("../page/messages/*/*.json", { eager: true, import: "default" }));
const catalogs: Catalogs = Object.fromEntries(LOCALES.map((l) => [l, { ...CATALOGS[l], ...own[l] }]));

const SECTION_COLS = 5;
const SECTION_ROWS = 2;
const ROWS = 20;
const SEATS_PER_ROW = 25;
const SPACING = 20;
const at = new Date("2026-01-01T00:00:00Z");

// Ten sections of 20 rows of 25 seats, a few of them sold or held.
function venue() {
  const sections: EvSection[] = [];
  const seats: EvSeat[] = [];
  const availability = new Map<string, Availability>();
  for (let s = 0; s < SECTION_COLS * SECTION_ROWS; s += 1) {
    const placed = [];
    for (let r = 0; r < ROWS; r += 1) {
      for (let c = 0; c < SEATS_PER_ROW; c += 1) {
        const id = `s${s}-${r}-${c}`;
        placed.push({ seatId: id, x: c * SPACING, y: r * SPACING, radius: 8 });
        seats.push({ id, locationId: "bench", sectionId: `s${s}`, seatRow: String(r + 1), seatNumber: String(c + 1), createdAt: at, updatedAt: at });
        if ((r * SEATS_PER_ROW + c + s) % 7 === 0) {
          availability.set(id, { availability: "sold" });
        } else if ((r + c + s) % 11 === 0) {
          availability.set(id, { availability: "reserved", heldByMe: (r + c) % 2 === 0 });
        }
      }
    }
    const x = 80 + (s % SECTION_COLS) * (SEATS_PER_ROW * SPACING + 80);
    const y = 80 + Math.floor(s / SECTION_COLS) * (ROWS * SPACING + 100);
    sections.push({ id: `s${s}`, locationId: "bench", title: `Sektor ${s + 1}`, sectionProps: { version: 1, layout: { mapV1: { x, y, seats: placed } }, style: {} }, createdAt: at, updatedAt: at });
  }
  return { sections, seats, availability };
}

const data = venue();
const width = 80 + SECTION_COLS * (SEATS_PER_ROW * SPACING + 80);
const height = 80 + SECTION_ROWS * (ROWS * SPACING + 100);
const started = performance.now();

function Bench() {
  const t = useTranslations("seatMapBench");
  const [firstDraw, setFirstDraw] = useState<number | null>(null);
  const [zoomStep, setZoomStep] = useState<number | null>(null);
  const phase = useRef<"first" | "zoom" | "done">("first");
  const zoomStarted = useRef(0);

  const drawn = useCallback(() => {
    const now = performance.now();
    if (phase.current === "first") {
      phase.current = "zoom";
      setFirstDraw(now - started);
      // One wheel step in the middle of the map, after the page has settled.
      requestAnimationFrame(() => {
        const content = document.querySelector(".konvajs-content");
        const box = content?.getBoundingClientRect();
        if (content && box) {
          zoomStarted.current = performance.now();
          content.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, bubbles: true, cancelable: true }));
        }
      });
    } else if (phase.current === "zoom") {
      phase.current = "done";
      setZoomStep(now - zoomStarted.current);
    }
  }, []);

  return (
    <main style={{ padding: 16, display: "flex", flexDirection: "column", gap: 8, height: "100vh", boxSizing: "border-box" }} data-testid="seat-map-bench">
      <h1 style={{ margin: 0 }}>{t("title")}</h1>
      <p style={{ margin: 0 }} data-testid="seat-count">
        {t("seats", { count: data.seats.length, sections: data.sections.length })}
      </p>
      <p style={{ margin: 0 }} data-testid="first-draw" data-ms={firstDraw === null ? "" : firstDraw.toFixed(1)}>
        {firstDraw === null ? "" : t("firstDraw", { ms: firstDraw.toFixed(1) })}
      </p>
      <p style={{ margin: 0 }} data-testid="zoom-step" data-ms={zoomStep === null ? "" : zoomStep.toFixed(1)}>
        {zoomStep === null ? "" : t("zoomStep", { ms: zoomStep.toFixed(1) })}
      </p>
      <div style={{ flex: 1, minHeight: 0 }}>
        <SeatMapViewer canvasWidth={width} canvasHeight={height} sections={data.sections} seats={data.seats} availability={data.availability} config={DEFAULT_SEAT_MAP_CONFIG} onDraw={drawn} />
      </div>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MessageProvider locale={currentLocale()} catalogs={catalogs}>
      <Bench />
    </MessageProvider>
  </StrictMode>,
);
