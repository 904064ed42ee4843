import { describe, expect, it } from "vitest";
import { downloadPercent, formatSpeed, formatTimeLeft } from "./downloadProgress";

describe("downloadPercent", () => {
  it.each([
    [0, 100, 0],
    [25, 100, 25],
    [100, 100, 100],
    // A server that sends more than it declared never overfills the bar.
    [150, 100, 100],
    [10, null, null],
    [10, 0, null],
  ])("%s of %s is %s", (bytes, total, percent) => {
    expect(downloadPercent({ bytes_downloaded: bytes, total_bytes: total })).toBe(percent);
  });
});

describe("formatSpeed", () => {
  it.each([
    [0, null],
    [-1, null],
    [null, null],
    [Number.NaN, null],
    [512, "512 B/s"],
    [1.5 * 1024 * 1024, "1.50 MiB/s"],
  ])("%s bytes a second reads %j", (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });
});

describe("formatTimeLeft", () => {
  it.each([
    [null, null],
    [-1, null],
    [0, "0 s left"],
    [45, "45 s left"],
    [45.9, "45 s left"],
    [60, "1 min left"],
    [185, "3 min 5 s left"],
    [3600, "1 h 0 min left"],
    [8040, "2 h 14 min left"],
  ])("%s seconds reads %j", (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });
});
