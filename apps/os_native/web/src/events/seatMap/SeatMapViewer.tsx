// The seat map viewer: a venue's sections and seats on a 2-D canvas scene, coloured and shaped by
// availability, with row, column and seat labels, wheel zoom, drag to pan, a tooltip for reserved and
// sold seats and the status bar. Zoom and pan move one content group and redraw the layer in a batch;
// React renders the seats again only when the detail level or the data changes.
import "../events.css";

import type Konva from "konva";
import type { KonvaEventObject } from "konva/lib/Node";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Circle, Group, Layer, Rect, RegularPolygon, Stage, Text } from "react-konva";

import type { EvSeat, EvSection } from "../../contract/events.venues";
import { useTranslations } from "../../i18n/MessageProvider";
import { sectionLayout } from "../venueMap";
import {
  clampPosition,
  COLUMN_PX,
  detailLevel,
  fitView,
  FONT_STACK,
  HOVER_SCALE,
  isClickable,
  measureViewport,
  PAN_THRESHOLD_PX,
  ROW_PX,
  seatCursor,
  seatLook,
  seatNumberPx,
  sectionLabels,
  shapeGeometry,
  statusText,
  swatchStyle,
  textMeasure,
  TITLE_PX,
  TOOLTIP_DELAY_MS,
  tooltipLines,
  zoomAt,
  type Availability,
  type PlacedSeat,
  type SeatMapConfig,
  type Size,
  type TextMeasure,
  type View,
} from "./geometry";

export interface SeatMapProps {
  canvasWidth: number;
  canvasHeight: number;
  sections: readonly EvSection[];
  seats: readonly Pick<EvSeat, "id" | "seatRow" | "seatNumber" | "sectionId">[];
  config: SeatMapConfig;
  availability?: ReadonlyMap<string, Availability>;
  selected?: ReadonlySet<string>;
  inSale?: ReadonlySet<string>;
  saleTarget?: string | null;
  allowStaffSelectReservedForSale?: boolean;
  interactive?: boolean;
  onSeatClick?: (seatId: string, entry: Availability | undefined) => void;
  // Told after every draw of the map's layer (the benchmark page times the draws with it).
  onDraw?: () => void;
}

interface Hover {
  seatId: string;
  pointer: { x: number; y: number };
}

interface PreparedSection {
  id: string;
  x: number;
  y: number;
  rotation: number;
  seats: PlacedSeat[];
  labels: ReturnType<typeof sectionLabels>;
}

const BACKGROUND_FILL = "#fafafa";
const BACKGROUND_STROKE = "#e4e4e7";
const TITLE_COLOUR = "#27272a";
const ROW_COLOUR = "#334155";
const COLUMN_COLOUR = "#64748b";
const NUMBER_COLOUR = "#111827";

let sharedMeasure: TextMeasure | undefined;
function measure(): TextMeasure {
  sharedMeasure ??= textMeasure();
  return sharedMeasure;
}

// Sections with a valid layout, their seats with row and number, and their labels, computed once.
function prepare(sections: readonly EvSection[], seats: SeatMapProps["seats"]): PreparedSection[] {
  const meta = new Map(seats.map((s) => [s.id, s]));
  const out: PreparedSection[] = [];
  for (const section of sections) {
    const layout = sectionLayout(section);
    if (!layout) {
      continue;
    }
    const placed = layout.seats.map((s) => ({ seatId: s.seatId, x: s.x, y: s.y, radius: s.radius, row: meta.get(s.seatId)?.seatRow ?? "", number: meta.get(s.seatId)?.seatNumber ?? "" }));
    out.push({ id: section.id, x: layout.x, y: layout.y, rotation: layout.rotation ?? 0, seats: placed, labels: sectionLabels(section.title, placed, layout.label, measure()) });
  }
  return out;
}

export function SeatMapViewer(props: SeatMapProps) {
  const t = useTranslations("events");
  const holder = useRef<HTMLDivElement>(null);
  const [viewport, setViewport] = useState<Size | null>(null);
  const [hover, setHover] = useState<Hover | null>(null);
  const [tooltipFor, setTooltipFor] = useState<string | null>(null);

  useLayoutEffect(() => {
    const remeasure = () => {
      const size = measureViewport(holder.current);
      if (size) {
        setViewport((old) => (old && old.width === size.width && old.height === size.height ? old : size));
      }
    };
    remeasure();
    window.addEventListener("resize", remeasure);
    return () => window.removeEventListener("resize", remeasure);
  }, []);

  // The tooltip shows 150 ms after a reserved or sold seat is hovered.
  const hoveredId = hover?.seatId ?? null;
  useEffect(() => {
    setTooltipFor(null);
    const entry = hoveredId ? props.availability?.get(hoveredId) : undefined;
    if (!hoveredId || !entry || entry.availability === "available") {
      return;
    }
    const timer = setTimeout(() => setTooltipFor(hoveredId), TOOLTIP_DELAY_MS);
    return () => clearTimeout(timer);
  }, [hoveredId, props.availability]);

  const meta = useMemo(() => new Map(props.seats.map((s) => [s.id, s])), [props.seats]);
  const prepared = useMemo(() => prepare(props.sections, props.seats), [props.sections, props.seats]);
  const onHover = useCallback((next: Hover | null) => setHover(next), []);
  const separator = t("map.seatSeparator");
  const hoveredMeta = hoveredId ? meta.get(hoveredId) : undefined;
  const hoveredEntry = hoveredId ? props.availability?.get(hoveredId) : undefined;
  const lines =
    tooltipFor && hover && tooltipFor === hover.seatId
      ? tooltipLines(tooltipFor, hoveredMeta?.seatRow, hoveredMeta?.seatNumber, hoveredEntry, isClickable(hoveredEntry, props.interactive ?? true, props.allowStaffSelectReservedForSale ?? false), {
          separator,
          sold: t("map.sold"),
          heldByYou: t("map.heldByYou"),
          reservedClickable: t("map.reservedClickable"),
          reservedOther: t("map.reservedOther"),
          price: (price, currency) => t("map.price", { price, currency }),
          zone: (zone) => t("map.zone", { zone }),
          contact: (contact) => t("map.contact", { contact }),
          noContact: t("map.noContact"),
        })
      : null;

  return (
    <div className="seat-map" style={{ display: "flex", flexDirection: "column", height: "100%" }} data-seat-map="">
      <div ref={holder} className="seat-map-area" style={{ flex: 1, minHeight: 0 }} aria-label={t("map.label")} role="img">
        {viewport ? <MapScene {...props} prepared={prepared} viewport={viewport} onHover={onHover} /> : null}
        {lines && hover ? (
          <div className="seat-map-tooltip" style={{ left: hover.pointer.x, top: hover.pointer.y }} role="tooltip" data-seat-tooltip="">
            {lines.map((line, i) => (
              <p key={i}>{line}</p>
            ))}
          </div>
        ) : null}
      </div>
      <div className="seat-map-status" data-seat-map-status="">
        <span>{statusText(hoveredId, hoveredMeta?.seatRow, hoveredMeta?.seatNumber, hoveredEntry, separator, t("map.hoverHint"))}</span>
        <span>{t("map.controls")}</span>
      </div>
    </div>
  );
}

type SceneProps = SeatMapProps & { prepared: PreparedSection[]; viewport: Size; onHover: (hover: Hover | null) => void };

const MapScene = memo(function MapScene(props: SceneProps) {
  const stage = useRef<Konva.Stage>(null);
  const layer = useRef<Konva.Layer>(null);
  const content = useRef<Konva.Group>(null);
  const canvas = useMemo(() => ({ width: props.canvasWidth, height: props.canvasHeight }), [props.canvasWidth, props.canvasHeight]);
  const view = useRef<View>(fitView(props.viewport, canvas));
  const [level, setLevel] = useState(() => detailLevel(view.current.scale));
  const viewport = useRef(props.viewport);
  viewport.current = props.viewport;
  const interactive = props.interactive ?? true;

  const apply = useCallback((next: View) => {
    view.current = next;
    const group = content.current;
    if (group) {
      group.position({ x: next.x, y: next.y });
      group.scale({ x: next.scale, y: next.scale });
      group.getLayer()?.batchDraw();
    }
    setLevel((old) => {
      const now = detailLevel(next.scale);
      return now === old ? old : now;
    });
  }, []);

  // Fit when the map opens or the canvas changes; a stage without a size yet is tried once more.
  useEffect(() => {
    const fit = () => apply(fitView(viewport.current, canvas));
    if ((stage.current?.width() ?? 0) < 2 || (stage.current?.height() ?? 0) < 2) {
      const frame = requestAnimationFrame(fit);
      return () => cancelAnimationFrame(frame);
    }
    fit();
    return undefined;
  }, [canvas, apply]);

  // A new viewport keeps the scale and clamps the position again.
  useEffect(() => {
    const v = view.current;
    apply({ scale: v.scale, ...clampPosition(v, v.scale, props.viewport, canvas) });
  }, [props.viewport, canvas, apply]);

  const onDraw = props.onDraw;
  useEffect(() => {
    const target = layer.current;
    if (!target || !onDraw) {
      return;
    }
    target.on("draw.bench", onDraw);
    return () => void target.off("draw.bench");
  }, [onDraw]);

  const wheel = (e: KonvaEventObject<WheelEvent>) => {
    e.evt.preventDefault();
    const next = zoomAt(view.current, e.evt.deltaY, stage.current?.getPointerPosition() ?? null, viewport.current, canvas);
    if (next) {
      apply(next);
    }
  };

  const bound = useCallback((pos: { x: number; y: number }) => clampPosition(pos, view.current.scale, viewport.current, canvas), [canvas]);
  const dragged = () => {
    const group = content.current;
    if (group) {
      view.current = { ...view.current, x: group.x(), y: group.y() };
    }
  };

  const seats = (
    <Seats
      prepared={props.prepared}
      level={level}
      config={props.config}
      availability={props.availability}
      selected={props.selected}
      inSale={props.inSale}
      saleTarget={props.saleTarget ?? null}
      interactive={interactive}
      allowStaff={props.allowStaffSelectReservedForSale ?? false}
      onSeatClick={props.onSeatClick}
      onHover={props.onHover}
    />
  );
  const v = view.current;
  return (
    <Stage ref={stage} width={props.viewport.width} height={props.viewport.height} onWheel={wheel}>
      <Layer ref={layer}>
        <Group
          ref={content}
          x={v.x}
          y={v.y}
          scaleX={v.scale}
          scaleY={v.scale}
          draggable={interactive}
          dragDistance={PAN_THRESHOLD_PX}
          dragBoundFunc={bound}
          onDragMove={dragged}
          onDragEnd={dragged}
        >
          <Rect width={canvas.width} height={canvas.height} fill={BACKGROUND_FILL} stroke={BACKGROUND_STROKE} strokeWidth={1} strokeScaleEnabled={false} listening={false} perfectDrawEnabled={false} />
          {seats}
        </Group>
      </Layer>
    </Stage>
  );
});

interface SeatsProps {
  prepared: PreparedSection[];
  level: 0 | 1 | 2;
  config: SeatMapConfig;
  availability: ReadonlyMap<string, Availability> | undefined;
  selected: ReadonlySet<string> | undefined;
  inSale: ReadonlySet<string> | undefined;
  saleTarget: string | null;
  interactive: boolean;
  allowStaff: boolean;
  onSeatClick: SeatMapProps["onSeatClick"];
  onHover: (hover: Hover | null) => void;
}

const Seats = memo(function Seats(props: SeatsProps) {
  return (
    <>
      {props.prepared.map((section) => (
        <Group key={section.id} x={section.x} y={section.y} rotation={section.rotation}>
          <Text
            text={section.labels.title.text}
            x={section.labels.title.x}
            y={section.labels.title.y}
            fontSize={TITLE_PX}
            fontStyle="bold"
            fontFamily={FONT_STACK}
            fill={TITLE_COLOUR}
            listening={false}
            perfectDrawEnabled={false}
          />
          {section.labels.rows.map((row) => (
            <Text
              key={`row-${row.text}`}
              text={row.text}
              x={row.x - row.width}
              y={row.y - row.height / 2}
              width={row.width}
              height={row.height}
              align="right"
              verticalAlign="middle"
              fontSize={ROW_PX}
              fontStyle="bold"
              fontFamily={FONT_STACK}
              fill={ROW_COLOUR}
              listening={false}
              perfectDrawEnabled={false}
            />
          ))}
          {props.level >= 1
            ? section.labels.columns.map((column) => (
                <Text
                  key={`col-${column.text}`}
                  text={column.text}
                  x={column.x - column.width / 2}
                  y={column.y - column.height / 2}
                  width={column.width}
                  height={column.height}
                  align="center"
                  verticalAlign="middle"
                  fontSize={COLUMN_PX}
                  fontFamily={FONT_STACK}
                  fill={COLUMN_COLOUR}
                  listening={false}
                  perfectDrawEnabled={false}
                />
              ))
            : null}
          {section.seats.map((seat) => (
            <Seat key={seat.seatId} seat={seat} {...props} />
          ))}
        </Group>
      ))}
    </>
  );
});

function Seat(props: SeatsProps & { seat: PlacedSeat }) {
  const { seat } = props;
  const entry = props.availability?.get(seat.seatId);
  const look = seatLook(entry, { selected: props.selected?.has(seat.seatId) ?? false, inSale: props.inSale?.has(seat.seatId) ?? false, saleTarget: props.saleTarget === seat.seatId }, props.config);
  const geometry = shapeGeometry(look.shape, seat.radius);
  const clickable = isClickable(entry, props.interactive, props.allowStaff);
  const cursor = seatCursor(entry, props.interactive, props.allowStaff);
  // Outlines scale with the map like the seats (only the background's border stays 1 screen pixel):
  // a stroke kept at screen width costs each of thousands of seats a transform reset per draw.
  const common = {
    x: seat.x,
    y: seat.y,
    fill: look.fill,
    opacity: look.opacity,
    stroke: look.stroke,
    strokeWidth: look.strokeWidth,
    perfectDrawEnabled: false,
    onMouseEnter: (e: KonvaEventObject<MouseEvent>) => {
      e.target.scale({ x: HOVER_SCALE, y: HOVER_SCALE });
      e.target.getLayer()?.batchDraw();
      const container = e.target.getStage()?.container();
      if (container) {
        container.style.cursor = cursor;
      }
      const pointer = e.target.getStage()?.getPointerPosition() ?? { x: 0, y: 0 };
      props.onHover({ seatId: seat.seatId, pointer });
    },
    onMouseMove: (e: KonvaEventObject<MouseEvent>) => {
      const pointer = e.target.getStage()?.getPointerPosition();
      if (pointer) {
        props.onHover({ seatId: seat.seatId, pointer });
      }
    },
    onMouseLeave: (e: KonvaEventObject<MouseEvent>) => {
      e.target.scale({ x: 1, y: 1 });
      e.target.getLayer()?.batchDraw();
      const container = e.target.getStage()?.container();
      if (container) {
        container.style.cursor = "default";
      }
      props.onHover(null);
    },
    onClick: (e: KonvaEventObject<MouseEvent>) => {
      e.cancelBubble = true;
      if (clickable) {
        props.onSeatClick?.(seat.seatId, entry);
      }
    },
  };
  let shape;
  if (geometry.kind === "circle") {
    shape = <Circle radius={geometry.radius} {...common} />;
  } else if (geometry.kind === "polygon") {
    shape = <RegularPolygon sides={geometry.sides} radius={geometry.radius} {...common} />;
  } else {
    // A square is drawn from its corner: its offset puts the centre on the seat.
    shape = <Rect width={geometry.side} height={geometry.side} offsetX={geometry.side / 2} offsetY={geometry.side / 2} cornerRadius={geometry.cornerRadius} {...common} />;
  }
  if (props.level < 2 || seat.number.trim() === "") {
    return shape;
  }
  return (
    <>
      {shape}
      <Text
        text={seat.number.trim()}
        x={seat.x - seat.radius}
        y={seat.y - seat.radius}
        width={2 * seat.radius}
        height={2 * seat.radius}
        align="center"
        verticalAlign="middle"
        fontSize={seatNumberPx(seat.radius)}
        fontFamily={FONT_STACK}
        fill={NUMBER_COLOUR}
        listening={false}
        perfectDrawEnabled={false}
      />
    </>
  );
}

export function LegendSwatch(props: { shape: SeatMapConfig["shapes"]["available"]; colour: string }) {
  return <span aria-hidden="true" data-swatch={props.shape} style={{ display: "inline-block", width: 12, height: 12, boxSizing: "border-box", ...swatchStyle(props.shape, props.colour) }} />;
}
