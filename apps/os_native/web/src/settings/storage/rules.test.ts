import { describe, expect, it } from "vitest";

import { EMPTY_STORAGE_FORM, storageErrors, storageFormOf, storageSaveInput, type StorageForm } from "./rules";

const s3: StorageForm & { provider: "s3" } = { ...EMPTY_STORAGE_FORM, provider: "s3" as const, bucket: "torvik-files" };

describe("the storage save input", () => {
  it.each([
    ["2 MB", "2", 2_097_152],
    ["an empty limit", "", null],
    ["a blank limit", "  ", null],
    ["500 MB", "500", 524_288_000],
  ])("%s is sent as %j bytes", (_name, limitMb, bytes) => {
    expect(storageSaveInput({ ...s3, limitMb }).maxStorageBytes).toBe(bytes);
  });

  it("sends the texts trimmed, empty ones as null, and never the access key pair", () => {
    const input = storageSaveInput({ ...s3, bucket: " b ", region: "", endpoint: " https://s3.example.test ", basePath: "  " });
    expect(input).toEqual({ provider: "s3", bucket: "b", region: null, endpoint: "https://s3.example.test", basePath: null, maxStorageBytes: null });
    expect(Object.keys(input)).not.toContain("accessKeyId");
    expect(Object.keys(input)).not.toContain("secretAccessKey");
  });

  it("reads the limit back in megabytes, rounded", () => {
    expect(storageFormOf({ provider: "local", maxStorageBytes: 2_097_152, configured: true, canAutoProvision: false }).limitMb).toBe("2");
    expect(storageFormOf({ provider: null, maxStorageBytes: 1_600_000, configured: false, canAutoProvision: true }).limitMb).toBe("2");
    expect(storageFormOf({ configured: false, canAutoProvision: false }).limitMb).toBe("");
  });
});

describe("the storage checks", () => {
  it.each([
    ["s3 without a bucket", { ...s3, bucket: " " }, { bucket: "required" }],
    ["local without a bucket", { ...EMPTY_STORAGE_FORM, provider: "local" as const }, {}],
    ["local with a left-over ftp endpoint", { ...EMPTY_STORAGE_FORM, provider: "local" as const, endpoint: "ftp://x.test" }, {}],
    ["s3 with a bucket", s3, {}],
    ["an ftp endpoint", { ...s3, endpoint: "ftp://files.example.test" }, { endpoint: "url" }],
    ["an endpoint without a scheme", { ...s3, endpoint: "s3.example.test" }, { endpoint: "url" }],
    ["a javascript: endpoint", { ...s3, endpoint: "javascript:alert(1)" }, { endpoint: "url" }],
    ["an http endpoint", { ...s3, endpoint: "http://minio.local:9000" }, {}],
    ["an https endpoint", { ...s3, endpoint: "https://s3.eu-central-1.amazonaws.com" }, {}],
  ])("%s", (_name, form, errors) => {
    expect(storageErrors(form)).toEqual(errors);
  });
});
