// Whether a stored annotation record is well formed: both editors read saved documents through
// this check, so a record the toolkit could not draw or edit never reaches it.
import type { Annotation } from "../keyLetter/model";

const largest = 10_000_000;
const sizes = new Set(["xs", "s", "m", "l", "xl"]);
const heads = new Set(["filled", "open", "double", "none"]);

type Fields = Record<string, unknown>;

const isObject = (value: unknown): value is Fields =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isCoordinate = (value: unknown) =>
  typeof value === "number" && Number.isFinite(value) && Math.abs(value) <= largest;
const isPoint = (value: unknown) => isObject(value) && isCoordinate(value.x) && isCoordinate(value.y);
const isRect = (value: unknown) =>
  isPoint(value) &&
  isCoordinate((value as Fields).width) &&
  isCoordinate((value as Fields).height) &&
  ((value as Fields).width as number) >= 0 &&
  ((value as Fields).height as number) >= 0;
const isStyled = (record: Fields) =>
  typeof record.color === "string" && /^#[0-9A-Fa-f]{6}$/.test(record.color) && sizes.has(record.size as string);

export function isAnnotationRecord(value: unknown): value is Annotation {
  if (!isObject(value) || typeof value.id !== "string" || value.id.length > 256) return false;
  if (value.kind === "pixelate") return isRect(value.rect);
  if (!isStyled(value)) return false;
  switch (value.kind) {
    case "rect":
    case "ellipse":
      return isRect(value.rect);
    case "arrow":
      return isPoint(value.from) && isPoint(value.to) && heads.has(value.head as string);
    case "pen":
    case "highlighter":
      return Array.isArray(value.points) && value.points.length <= 100_000 && value.points.every(isPoint);
    case "text":
      return isPoint(value.at) && typeof value.text === "string" && value.text.length <= 100_000;
    case "step":
      return (
        isPoint(value.at) &&
        isCoordinate(value.number) &&
        Number.isInteger(value.number) &&
        (value.number as number) > 0
      );
    default:
      return false;
  }
}
