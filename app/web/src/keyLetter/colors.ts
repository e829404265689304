// The palette and the colour conversions of the mixer (hexadecimal text and hue, saturation,
// brightness).

export const palette: Array<{ value: string; name: string }> = [
  { value: "#FF3B30", name: "Red" },
  { value: "#FF9500", name: "Orange" },
  { value: "#FFCC00", name: "Yellow" },
  { value: "#34C759", name: "Green" },
  { value: "#00C7BE", name: "Mint" },
  { value: "#0A84FF", name: "Blue" },
  { value: "#5856D6", name: "Indigo" },
  { value: "#AF52DE", name: "Purple" },
  { value: "#FF2D55", name: "Pink" },
  { value: "#A2845E", name: "Brown" },
  { value: "#8E8E93", name: "Gray" },
  { value: "#D1D1D6", name: "Light gray" },
  { value: "#FFFFFF", name: "White" },
  { value: "#1C1C1E", name: "Black" },
];

export const isPaletteColor = (color: string) => palette.some((entry) => entry.value === color);

export interface Hsv {
  h: number;
  s: number;
  v: number;
}

// "#RRGGBB" in capitals from what the user typed (3 or 6 digits, with or without "#"), or null.
export function parseHexInput(text: string): string | null {
  const digits = text.trim().replace(/^#/, "");
  if (!/^([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(digits)) return null;
  const six = digits.length === 3 ? [...digits].map((d) => d + d).join("") : digits;
  return `#${six.toUpperCase()}`;
}

export function hexToHsv(hex: string): Hsv {
  const n = Number.parseInt(hex.slice(1), 16);
  const r = ((n >> 16) & 255) / 255;
  const g = ((n >> 8) & 255) / 255;
  const b = (n & 255) / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  let h = 0;
  if (d > 0) {
    if (max === r) h = 60 * (((g - b) / d) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  if (h < 0) h += 360;
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

export function hsvToHex({ h, s, v }: Hsv): string {
  const channel = (n: number) => {
    const k = (n + h / 60) % 6;
    const value = v - v * s * Math.max(0, Math.min(k, 4 - k, 1));
    return Math.round(value * 255)
      .toString(16)
      .toUpperCase()
      .padStart(2, "0");
  };
  return `#${channel(5)}${channel(3)}${channel(1)}`;
}

// The mixer's colour after a typed text: the hue stays where it was for a colour without
// saturation (greys have none of their own).
export function hsvOfTyped(hex: string, previousHue: number): Hsv {
  const hsv = hexToHsv(hex);
  return hsv.s === 0 ? { ...hsv, h: previousHue } : hsv;
}
