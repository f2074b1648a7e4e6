// The interface's three build settings, fixed when the main module is built. This file reads no
// import.meta.env so the build configuration can check the same rules before it builds.
import { z } from "./zod";

const apiPathRule = 'API Path must start with "/" if provided.';

export const buildSettingsSchema = z.object({
  PUBLIC_SERVER_URL: z.url(),
  PUBLIC_SERVER_API_PATH: z
    .string()
    .refine((path) => path.startsWith("/"), apiPathRule)
    .default("/api"),
  PUBLIC_DESKTOP_AUTO_UPDATE_ENABLED: z
    .string()
    .default("false")
    .transform((text) => text.toLowerCase() === "true"),
});

export type BuildSettings = Readonly<z.output<typeof buildSettingsSchema>>;

// The flat text object the build puts into the main module; absent settings are undefined.
export type RawBuildSettings = Partial<Record<keyof z.input<typeof buildSettingsSchema>, string | undefined>>;

// Throws zod's validation error for a settings object that breaks a rule.
export function parseBuildSettings(raw: RawBuildSettings): BuildSettings {
  return Object.freeze(buildSettingsSchema.parse(raw));
}

// A path under the server's root, without doubling the slash of a server URL that ends in one.
export function serverUrl(base: string, path: string): string {
  return base.replace(/\/$/, "") + path;
}
