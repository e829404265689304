// Draws the application's PNG icons from the icon mark with the system's Chromium; run by hand
// when the mark changes:   node scripts/icons.mjs ../icons
// Only PNGs are made: the .icns and .ico of the bundle list are other systems' formats.
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

const out = process.argv[2];
if (!out) {
  console.error("usage: icons.mjs <icons folder>");
  process.exit(2);
}
const source = readFileSync(new URL("../src/icon/icon.tsx", import.meta.url), "utf8");
const bracket = /const bracket =\s*"([^"]+)"/.exec(source)[1];
const svg =
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024">` +
  `<rect x="64" y="64" width="896" height="896" rx="210" fill="#d0f347"/>` +
  `<g fill="#182f24"><path d="${bracket}"/><path d="${bracket}" transform="rotate(180 512 512)"/></g></svg>`;

const sizes = { "32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256, "512x512.png": 512, "icon.png": 1024 };
mkdirSync(out, { recursive: true });
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
for (const [name, size] of Object.entries(sizes)) {
  const page = await browser.newPage({ viewport: { width: size, height: size } });
  await page.setContent(
    `<body style="margin:0"><img width="${size}" height="${size}" src="data:image/svg+xml,${encodeURIComponent(svg)}"></body>`,
  );
  await page.locator("img").screenshot({ path: join(out, name), omitBackground: true });
  await page.close();
}
await browser.close();
