import { describe, expect, it } from "vitest";
import { formatBytes } from "./formatBytes";
import { isLoopbackUrl } from "./isLoopbackUrl";

describe("formatBytes", () => {
  it.each([
    [undefined, "0 B"],
    [null, "0 B"],
    [0, "0 B"],
    [-5, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1 KiB"],
    [1536, "2 KiB"],
    [1535, "1 KiB"],
    [1024 * 1024, "1.00 MiB"],
    [1024 * 1024 * 1.005, "1.01 MiB"],
    [1107408736, "1.03 GiB"],
    [4482400128, "4.17 GiB"],
    [2 * 1024 ** 4, "2048.00 GiB"],
  ])("%s bytes is %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("isLoopbackUrl", () => {
  it.each([
    ["http://127.0.0.1:11434", true],
    ["  HTTP://LOCALHOST:8080/v1  ", true],
    ["http://[::1]:11434", true],
    ["https://127.0.0.1", true],
    ["https://localhost/api", true],
    // A prefix test: these count as loopback on purpose.
    ["http://localhost.example", true],
    ["http://127.0.0.10", true],
    ["https://[::1]:11434", false],
    ["http://192.168.1.20:11434", false],
    ["ftp://127.0.0.1", false],
    ["127.0.0.1:11434", false],
    ["", false],
    ["   ", false],
    [null, false],
    [undefined, false],
  ])("%j is %s", (url, loopback) => {
    expect(isLoopbackUrl(url)).toBe(loopback);
  });
});
