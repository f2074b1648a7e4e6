// The Noto Sans face the PDF renderer embeds, as Base64; a chunk of its own, loaded with the renderer.
export async function loadNotoSansBase64(): Promise<string> {
  return (await import("./fonts/NotoSans-Regular.ttf?base64")).default;
}
