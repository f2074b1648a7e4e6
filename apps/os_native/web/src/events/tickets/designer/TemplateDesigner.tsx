// The ticket template designer: the label as a white design area on a grey canvas, each element a
// box the user drags, sheets for one element and for the label's layout, and an uploaded mock-up
// behind the elements. It edits only the template it is given; the page saves.
import "./designer.css";

import { useCallback, useEffect, useRef, useState, type ChangeEvent } from "react";
import { Group, Image as KonvaImage, Layer, Rect, Stage, Text } from "react-konva";

import { SideSheet } from "../../../blocks/CrudPageLayout";
import type { TicketQrElement, TicketTemplate, TicketTextElement } from "../../../contract/shared";
import { useTranslations } from "../../../i18n/MessageProvider";
import { DEFAULT_SEAT_LABEL_PATTERN, mmToDots, type TicketElement } from "../tsplCompiler";
import {
  addQr,
  addText,
  AREA_BORDER,
  CANVAS_BACKGROUND,
  canvasView,
  dimensionOf,
  dropPosition,
  FIELD_CHOICES,
  fontOf,
  maxLinesOf,
  maxWidthMmShown,
  moveElement,
  overflowChoice,
  PATTERN_FIELDS,
  previewText,
  qrSide,
  referenceImagePlacement,
  referenceImageRefusal,
  removeElement,
  rotationNote,
  SELECTED_BORDER,
  shownRotation,
  textBox,
  updateElement,
  withMaxWidth,
  withOptionalText,
  withOverflow,
  withoutReferenceImage,
  withReferenceImage,
  withReferenceRotation,
  type OverflowChoice,
} from "./geometry";

const ROTATIONS = [0, 90, 180, 270] as const;

export interface DesignerProps {
  template: TicketTemplate;
  onChange: (template: TicketTemplate) => void;
  loadImage?: (fileId: string) => Promise<Blob>;
  uploadImage?: (file: File) => Promise<{ fileId: string }>;
  deleteImage?: (fileId: string) => Promise<void>;
}

// The mock-up shown from a local object address, released when replaced or when the designer closes.
function useReferenceImage(fileId: string | undefined, load: DesignerProps["loadImage"]) {
  const [image, setImage] = useState<{ element: HTMLImageElement; url: string } | null>(null);
  useEffect(() => {
    if (!fileId || !load) {
      setImage(null);
      return;
    }
    let live = true;
    let url: string | null = null;
    load(fileId)
      .then((blob) => {
        if (!live) return;
        url = URL.createObjectURL(blob);
        const element = new window.Image();
        element.onload = () => live && url && setImage({ element, url });
        element.src = url;
      })
      .catch(() => live && setImage(null));
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [fileId, load]);
  return image;
}

// The canvas is drawn smaller, never larger, when the page is narrower than it; positions stay in
// the stage's own coordinates, so drops are unaffected.
function useFit(canvasWidth: number): { ref: (node: HTMLDivElement | null) => void; factor: number } {
  const [available, setAvailable] = useState<number | null>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((node: HTMLDivElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (node && typeof ResizeObserver !== "undefined") {
      observer.current = new ResizeObserver((entries) => setAvailable(entries[0]?.contentRect.width ?? null));
      observer.current.observe(node);
    }
  }, []);
  useEffect(() => () => observer.current?.disconnect(), []);
  return { ref, factor: available && available > 0 ? Math.min(1, available / canvasWidth) : 1 };
}

export function TemplateDesigner(props: DesignerProps) {
  const t = useTranslations("settings");
  const { template, onChange } = props;
  const [selected, setSelected] = useState<string | null>(null);
  const [layoutOpen, setLayoutOpen] = useState(false);
  const view = canvasView(template);
  const s = view.scale;
  const fileId = template.layout?.referenceImageFileId;
  const image = useReferenceImage(fileId, props.loadImage);
  const fieldLabel = (field: string) => (FIELD_CHOICES as readonly string[]).includes(field) ? t(`eventTicketPrint.fields.${field}`) : undefined;
  const element = template.elements.find((e) => e.id === selected) ?? null;
  const fit = useFit(view.canvasWidth);

  useEffect(() => {
    if (selected !== null && !template.elements.some((e) => e.id === selected)) {
      setSelected(null);
    }
  }, [selected, template.elements]);

  const select = (id: string) => {
    setSelected(id);
    setLayoutOpen(false);
  };

  const drawImage = () => {
    if (!image || !fileId) return null;
    const label = { width: view.widthDots * s, height: view.heightDots * s };
    const place = referenceImagePlacement(label, { width: image.element.naturalWidth || 1, height: image.element.naturalHeight || 1 }, template.layout?.referenceImageRotation ?? 0);
    return (
      <KonvaImage
        image={image.element}
        x={place.x}
        y={place.y}
        offsetX={(image.element.naturalWidth || 1) / 2}
        offsetY={(image.element.naturalHeight || 1) / 2}
        scaleX={place.scale}
        scaleY={place.scale}
        rotation={place.rotation}
        listening={false}
      />
    );
  };

  const drawElement = (e: TicketElement) => {
    const isSelected = e.id === selected;
    const common = {
      key: e.id,
      x: e.x * s,
      y: e.y * s,
      rotation: shownRotation(e.rotation, view.turned),
      draggable: true,
      onDragEnd: (ev: { target: { x: () => number; y: () => number } }) => onChange(moveElement(template, e.id, dropPosition({ x: ev.target.x(), y: ev.target.y() }, s))),
      onClick: () => select(e.id),
      onTap: () => select(e.id),
      name: `element-${e.id}`,
    };
    if (e.type === "qrcode") {
      const side = qrSide(e, s);
      return (
        <Group {...common}>
          <Rect width={side} height={side} fill="#e5e7eb" stroke={isSelected ? SELECTED_BORDER : "#374151"} strokeWidth={2} />
          <Text x={4 * s} y={4 * s} text="QR" fontSize={11 * s} fill="#374151" />
        </Group>
      );
    }
    const text = previewText(template, e, fieldLabel);
    const box = textBox(e, text, s);
    return (
      <Group {...common}>
        {box.limitWidth !== null ? <Rect width={box.limitWidth} height={box.height} stroke="#94a3b8" dash={[4, 3]} strokeWidth={1} listening={false} /> : null}
        <Rect width={box.width} height={box.height} fill="#ffffff" cornerRadius={4} stroke={isSelected ? SELECTED_BORDER : "#777"} strokeWidth={2} />
        <Text x={6 * s} y={4 * s} text={text} fontSize={box.fontSize} scaleX={box.scaleX} scaleY={box.scaleY} fill="#000000" />
      </Group>
    );
  };

  const label = template.label;
  return (
    <div className="ticket-designer" data-ticket-designer="" data-turned={view.turned ? "true" : "false"}>
      <p className="help">
        {t("eventTicketPrint.designerInfo", { widthMm: label.widthMm, heightMm: label.heightMm, widthDots: mmToDots(label.widthMm), heightDots: mmToDots(label.heightMm) })}
      </p>
      <p className="help">{t("eventTicketPrint.designerLegend")}</p>
      <p className="help">{t("eventTicketPrint.designerHint")}</p>
      <div className="fisc-row">
        <button type="button" className="btn" data-add-text="" onClick={() => { const next = addText(template, Date.now()); onChange(next.template); select(next.id); }}>
          {t("eventTicketPrint.addText")}
        </button>
        <button type="button" className="btn" data-add-qr="" onClick={() => { const next = addQr(template, Date.now()); onChange(next.template); select(next.id); }}>
          {t("eventTicketPrint.addQr")}
        </button>
        <button type="button" className="btn" data-open-layout="" onClick={() => { setSelected(null); setLayoutOpen(true); }}>
          {t("eventTicketPrint.layout")}
        </button>
      </div>
      <div className="ticket-designer-canvas" ref={fit.ref} data-designer-canvas="" data-scale={s} data-fit={fit.factor} data-area-x={view.area.x} data-area-y={view.area.y}>
        <Stage width={Math.floor(view.canvasWidth * fit.factor)} height={Math.floor(view.canvasHeight * fit.factor)} scaleX={fit.factor} scaleY={fit.factor} onMouseDown={(ev) => ev.target === ev.target.getStage() && setSelected(null)} onTouchStart={(ev) => ev.target === ev.target.getStage() && setSelected(null)}>
          <Layer>
            <Rect x={0} y={0} width={view.canvasWidth} height={view.canvasHeight} fill={CANVAS_BACKGROUND} onMouseDown={() => setSelected(null)} />
            <Rect x={view.area.x} y={view.area.y} width={view.area.width} height={view.area.height} fill="#ffffff" stroke={AREA_BORDER} strokeWidth={2} onMouseDown={() => setSelected(null)} />
            <Text x={view.area.x + 6} y={view.area.y + 6} text={t("eventTicketPrint.designArea")} fontSize={11} fill={AREA_BORDER} listening={false} />
            <Group clipX={view.area.x} clipY={view.area.y} clipWidth={view.area.width} clipHeight={view.area.height}>
              <Group x={view.content.x} y={view.content.y} rotation={view.content.rotation}>
                {drawImage()}
                {template.elements.map(drawElement)}
              </Group>
            </Group>
          </Layer>
        </Stage>
      </div>
      {element ? <ElementSheet template={template} element={element} onChange={onChange} onClose={() => setSelected(null)} /> : null}
      <LayoutSheet open={layoutOpen} onClose={() => setLayoutOpen(false)} template={template} onChange={onChange} image={image?.url ?? null} uploadImage={props.uploadImage} deleteImage={props.deleteImage} />
    </div>
  );
}

function ElementSheet(props: { template: TicketTemplate; element: TicketElement; onChange: (t: TicketTemplate) => void; onClose: () => void }) {
  const t = useTranslations("settings");
  const { template, element } = props;
  const change = (next: (e: TicketElement) => TicketElement) => props.onChange(updateElement(template, element.id, next));
  const text = element.type === "text" ? element : null;
  const note = rotationNote(element.rotation, template.printOptions?.contentRotation);
  const known = (FIELD_CHOICES as readonly string[]).includes(element.field);
  return (
    <SideSheet open onOpenChange={(open) => !open && props.onClose()} title={text ? t("eventTicketPrint.textElement") : t("eventTicketPrint.qrElement")} description={element.id} marker="data-element-sheet">
      <div className="settings-form">
        <code data-element-id="">{element.id}</code>
        <div className="field">
          <label htmlFor="el-field">{t("eventTicketPrint.fieldKey")}</label>
          <select id="el-field" value={known ? element.field : ""} onChange={(e) => change((el) => ({ ...el, field: e.target.value }))}>
            {known ? null : <option value="" disabled />}
            {FIELD_CHOICES.map((f) => (
              <option key={f} value={f}>
                {t(`eventTicketPrint.fields.${f}`)}
              </option>
            ))}
          </select>
        </div>
        {text && text.field === "seatLabel" ? (
          <div className="field">
            <label htmlFor="el-seat-pattern">{t("eventTicketPrint.seatLabelFormat")}</label>
            <input id="el-seat-pattern" placeholder={DEFAULT_SEAT_LABEL_PATTERN} value={template.seatLabelPattern ?? ""} onChange={(e) => props.onChange(withOptionalText(template, "seatLabelPattern", e.target.value))} />
            <p className="help">{t("eventTicketPrint.templateSeatLabelPatternHint")}</p>
          </div>
        ) : null}
        {text ? <TextFields element={text} change={(next) => change(() => next)} /> : null}
        <div className="field">
          <label htmlFor="el-rotation">{t("eventTicketPrint.rotation")}</label>
          <select id="el-rotation" value={element.rotation} onChange={(e) => change((el) => ({ ...el, rotation: Number(e.target.value) as 0 | 90 | 180 | 270 }))}>
            {ROTATIONS.map((r) => (
              <option key={r} value={r}>
                {t(`eventTicketPrint.rotations.r${r}`)}
              </option>
            ))}
          </select>
          {note ? <p className="help">{t("eventTicketPrint.rotationNote", note)}</p> : null}
        </div>
        <footer className="sheet-footer">
          <button type="button" className="btn danger" data-remove-element="" disabled={template.elements.length <= 1} onClick={() => { props.onChange(removeElement(template, element.id)); props.onClose(); }}>
            {t("eventTicketPrint.removeElement")}
          </button>
          <button type="button" className="btn" onClick={props.onClose}>
            {t("eventTicketPrint.close")}
          </button>
        </footer>
      </div>
    </SideSheet>
  );
}

function TextFields(props: { element: TicketTextElement; change: (e: TicketTextElement) => void }) {
  const t = useTranslations("settings");
  const { element, change } = props;
  const [widthText, setWidthText] = useState(maxWidthMmShown(element.maxWidthDots));
  const choice = overflowChoice(element);
  useEffect(() => setWidthText(maxWidthMmShown(element.maxWidthDots)), [element.id]);
  return (
    <>
      <div className="field">
        <label htmlFor="el-text">{t("eventTicketPrint.customText")}</label>
        <input id="el-text" placeholder="{seatRow} / {seatNumber}" value={element.text ?? ""} onChange={(e) => change(withOptionalText(element, "text", e.target.value))} />
        <div className="fisc-row" data-insert-fields="">
          {PATTERN_FIELDS.map((name) => (
            <button key={name} type="button" className="btn small" onClick={() => change({ ...element, text: `${element.text ?? ""}{${name}}` })}>
              {`{${name}}`}
            </button>
          ))}
        </div>
        <p className="help">{t("eventTicketPrint.templateTextPatternHint")}</p>
      </div>
      <div className="field">
        <label htmlFor="el-font">{t("eventTicketPrint.font")}</label>
        <input id="el-font" inputMode="numeric" maxLength={1} value={element.font} onChange={(e) => change({ ...element, font: fontOf(e.target.value) })} />
      </div>
      <div className="field">
        <label htmlFor="el-max-width">{t("eventTicketPrint.maxWidth")}</label>
        <input
          id="el-max-width"
          type="number"
          min={0}
          step={0.1}
          value={widthText}
          onChange={(e: ChangeEvent<HTMLInputElement>) => {
            setWidthText(e.target.value);
            change(withMaxWidth(element, e.target.value));
          }}
        />
        <p className="help">{t("eventTicketPrint.maxWidthHint")}</p>
      </div>
      <div className="field">
        <label htmlFor="el-overflow">{t("eventTicketPrint.overflow")}</label>
        <select id="el-overflow" disabled={element.maxWidthDots === undefined} value={choice} onChange={(e) => change(withOverflow(element, e.target.value as OverflowChoice))}>
          <option value="shrink">{t("eventTicketPrint.overflowShrink")}</option>
          <option value="wrap">{t("eventTicketPrint.overflowWrap")}</option>
          <option value="truncate">{t("eventTicketPrint.overflowTruncate")}</option>
          <option value="none">{t("eventTicketPrint.overflowNone")}</option>
        </select>
      </div>
      {choice === "wrap" && element.maxWidthDots !== undefined ? (
        <div className="field">
          <label htmlFor="el-max-lines">{t("eventTicketPrint.maxLines")}</label>
          <input id="el-max-lines" type="number" min={2} max={5} value={element.maxLines ?? 2} onChange={(e) => change({ ...element, maxLines: maxLinesOf(e.target.value) })} />
          <p className="help">{t("eventTicketPrint.maxLinesHint")}</p>
        </div>
      ) : null}
    </>
  );
}

function LayoutSheet(props: {
  open: boolean;
  onClose: () => void;
  template: TicketTemplate;
  onChange: (t: TicketTemplate) => void;
  image: string | null;
  uploadImage: DesignerProps["uploadImage"];
  deleteImage: DesignerProps["deleteImage"];
}) {
  const t = useTranslations("settings");
  const { template } = props;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement | null>(null);
  const fileId = template.layout?.referenceImageFileId;
  const setDimension = (key: "widthMm" | "heightMm", raw: string) => props.onChange({ ...template, label: { ...template.label, [key]: dimensionOf(raw) } });

  const upload = async (file: File) => {
    setError(null);
    if (!props.uploadImage) {
      setError(t("eventTicketPrint.uploadUnavailable"));
      return;
    }
    const refusal = referenceImageRefusal(file);
    if (refusal) {
      setError(refusal === "type" ? t("eventTicketPrint.imageType") : t("eventTicketPrint.imageTooLarge"));
      return;
    }
    setBusy(true);
    try {
      const { fileId: id } = await props.uploadImage(file);
      props.onChange(withReferenceImage(template, id));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!fileId) return;
    setError(null);
    setBusy(true);
    try {
      await props.deleteImage?.(fileId);
      props.onChange(withoutReferenceImage(template));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SideSheet open={props.open} onOpenChange={(open) => !open && props.onClose()} title={t("eventTicketPrint.layout")} description={t("eventTicketPrint.layoutDescription")} marker="data-layout-sheet">
      <div className="settings-form">
        <h3>{t("eventTicketPrint.dimensions")}</h3>
        <div className="form-grid">
          <div className="field">
            <label htmlFor="layout-width">{t("eventTicketPrint.widthMm")}</label>
            <input id="layout-width" type="number" step={0.01} defaultValue={template.label.widthMm} key={`w${template.label.widthMm}`} onBlur={(e) => setDimension("widthMm", e.target.value)} />
          </div>
          <div className="field">
            <label htmlFor="layout-height">{t("eventTicketPrint.heightMm")}</label>
            <input id="layout-height" type="number" step={0.01} defaultValue={template.label.heightMm} key={`h${template.label.heightMm}`} onBlur={(e) => setDimension("heightMm", e.target.value)} />
          </div>
        </div>
        <h3>{t("eventTicketPrint.referenceImage")}</h3>
        <p className="help">{t("eventTicketPrint.referenceImageHelp")}</p>
        <input
          ref={input}
          type="file"
          hidden
          accept="image/png,image/jpeg,image/gif,image/webp"
          data-reference-file=""
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = "";
            if (file) void upload(file);
          }}
        />
        <div className="fisc-row">
          <button type="button" className="btn" disabled={busy || !props.uploadImage} onClick={() => input.current?.click()} data-upload-image="">
            {t("eventTicketPrint.uploadImage")}
          </button>
          {fileId ? (
            <button type="button" className="btn danger" disabled={busy} onClick={() => void remove()} data-remove-image="">
              {t("eventTicketPrint.removeImage")}
            </button>
          ) : null}
        </div>
        {!props.uploadImage ? <p className="help">{t("eventTicketPrint.uploadUnavailable")}</p> : null}
        {error ? (
          <p className="field-error" role="alert" data-image-error="">
            {error}
          </p>
        ) : null}
        {fileId ? (
          <>
            <div className="field">
              <label htmlFor="layout-image-rotation">{t("eventTicketPrint.referenceImageRotation")}</label>
              <select id="layout-image-rotation" value={template.layout?.referenceImageRotation ?? 0} onChange={(e) => props.onChange(withReferenceRotation(template, Number(e.target.value) as 0 | 90 | 180 | 270))}>
                {ROTATIONS.map((r) => (
                  <option key={r} value={r}>
                    {t(`eventTicketPrint.rotations.r${r}`)}
                  </option>
                ))}
              </select>
            </div>
            {props.image ? <img src={props.image} alt={t("eventTicketPrint.referenceImage")} className="reference-thumb" style={{ maxWidth: 200, maxHeight: 120 }} data-reference-thumb="" /> : null}
          </>
        ) : null}
        <footer className="sheet-footer">
          <button type="button" className="btn" onClick={props.onClose}>
            {t("eventTicketPrint.close")}
          </button>
        </footer>
      </div>
    </SideSheet>
  );
}
