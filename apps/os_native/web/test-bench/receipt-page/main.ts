// The receipt printing bench page (test build only): the test journal with a QR code drawn as the
// printer gets it (shown one bit a dot), and printed through the desktop program's print_tspl.
import { rgbaToBitmap } from "../../src/receipt/escpos";
import { TEST_JOURNAL } from "../../src/receipt/journal";
import { printReceipt } from "../../src/receipt/print";
import { pageDrawingHost, ReceiptRasterizer } from "../../src/receipt/rasterizer";
import { saveReceiptPrinter } from "../../src/receipt/setting";

saveReceiptPrinter({ printerName: "ci-raw", widthDots: 576 });

// A fixed 29 × 29 pattern in place of a verification code: finder squares and a diagonal.
function qrPattern(): string {
  const canvas = document.createElement("canvas");
  canvas.width = 29;
  canvas.height = 29;
  const ctx = canvas.getContext("2d")!;
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, 29, 29);
  ctx.fillStyle = "#000";
  for (const [x, y] of [[0, 0], [22, 0], [0, 22]] as const) {
    ctx.fillRect(x, y, 7, 7);
    ctx.clearRect(x + 1, y + 1, 5, 5);
    ctx.fillStyle = "#fff";
    ctx.fillRect(x + 1, y + 1, 5, 5);
    ctx.fillStyle = "#000";
    ctx.fillRect(x + 2, y + 2, 3, 3);
  }
  for (let i = 8; i < 29; i += 2) {
    ctx.fillRect(i, i, 1, 1);
  }
  return canvas.toDataURL("image/png");
}

// A test may hand in a receipt of its own (window.__torvikReceipt, from an init script): it is drawn
// with the faces the interface itself gets, so that its print can be compared with the interface's.
const given = (window as unknown as { __torvikReceipt?: { fiscalJournal: string; fiscalQrCode?: string; advertisement?: string } }).__torvikReceipt;
if (given) {
  document.querySelector("style")?.remove();
}
const receipt = given ?? { fiscalJournal: TEST_JOURNAL, fiscalQrCode: qrPattern(), advertisement: "Hvala na poseti!" };

function element<K extends keyof HTMLElementTagNameMap>(tag: K, testId: string, text = ""): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.dataset.testid = testId;
  node.textContent = text;
  return node;
}

const drawButton = element("button", "draw", "draw");
const printButton = element("button", "print", "print");
const result = element("output", "result");
const raster = element("canvas", "raster");
raster.style.display = "block";

drawButton.addEventListener("click", () => {
  void (async () => {
    await Promise.all(["Consolas", "SFMono-Regular", "Courier New"].map((family) => document.fonts.load(`20px "${family}"`)));
    const { rgba, width, height } = await ReceiptRasterizer.forPrinter(receipt, 576, pageDrawingHost);
    const picture = rgbaToBitmap(rgba, width, height);
    raster.width = picture.widthDots;
    raster.height = picture.heightDots;
    const ctx = raster.getContext("2d")!;
    const image = ctx.createImageData(picture.widthDots, picture.heightDots);
    const rowBytes = picture.widthDots / 8;
    for (let y = 0; y < picture.heightDots; y++) {
      for (let x = 0; x < picture.widthDots; x++) {
        const black = (picture.bitmap[y * rowBytes + (x >> 3)]! >> (7 - (x & 7))) & 1;
        image.data.set(black ? [0, 0, 0, 255] : [255, 255, 255, 255], (y * picture.widthDots + x) * 4);
      }
    }
    ctx.putImageData(image, 0, 0);
    raster.dataset.height = String(picture.heightDots);
  })();
});

printButton.addEventListener("click", () => {
  void printReceipt(receipt).then((r) => {
    result.textContent = JSON.stringify(r);
  });
});

document.getElementById("root")!.append(drawButton, printButton, result, raster);
