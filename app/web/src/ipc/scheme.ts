// Generated from the private scheme's routes by app/tools/bindings.cpp: do not edit. After
// changing a route, regenerate with `cmake --build <build dir> --target bindings`.
/* eslint-disable */

import type { ExportAction, ImageCaptureMetadata, ImagePurpose, Rect, VideoExportRequest } from "./bindings";
import { framework } from "./framework";

/** The scheme's address in this web view; each route's path follows it. */
export function schemeBase(): string {
  return framework().schemeUrl("", "pimo-capture");
}

/** Bytes that travel as they are: pixels, or the blocks after a framed body's JSON. */
export type Bytes = Uint8Array | Uint8ClampedArray;

/** A framed body: the JSON's length in UTF-8 bytes (4 bytes, little-endian), the JSON, then the
 * blocks as they are. */
export function framedBody(json: unknown, blocks: Bytes[]): Uint8Array<ArrayBuffer> {
  const text = new TextEncoder().encode(JSON.stringify(json));
  const size = 4 + text.length + blocks.reduce((sum, block) => sum + block.byteLength, 0);
  const body = new Uint8Array(size);
  new DataView(body.buffer).setUint32(0, text.length, true);
  body.set(text, 4);
  let at = 4 + text.length;
  for (const block of blocks) {
    body.set(block, at);
    at += block.byteLength;
  }
  return body;
}

function post(path: string, body: Uint8Array<ArrayBuffer>): Promise<Response> {
  return fetch(schemeBase() + path, { method: "POST", body });
}

/** One function per route: a GET gives its address, a POST sends its body. */
export const scheme = {
  /** A display's frozen frame of a capture, as RGBA pixels. */
  frame(session: number, display: number): string {
    return `${schemeBase()}frame/${session}/${display}`;
  },
  /** The image editor's source image. */
  imageSource(session: number): string {
    return `${schemeBase()}image-source/${session}`;
  },
  /** The thumbnail of a Recent item. */
  recentThumbnail(id: number): string {
    return `${schemeBase()}recent-thumbnail/${id}`;
  },
  /** The thumbnail of a shared link. */
  shareThumbnail(id: string): string {
    return `${schemeBase()}share-thumbnail/${encodeURIComponent(id)}`;
  },
  /** The image a share job uploaded, as PNG. */
  shareResult(job: number): string {
    return `${schemeBase()}share-result/${job}`;
  },
  /** The account's picture; the revision only makes a new address when it changes. */
  accountPicture(revision: string): string {
    return `${schemeBase()}account-picture/${encodeURIComponent(revision)}`;
  },
  /**
   * Copies, saves or shares a capture's selection: the metadata, then the
   * rendered pixels of its source area or none.
   */
  export(session: number, display: number, action: ExportAction, selection: Rect, metadata: ImageCaptureMetadata, blocks: Bytes[]): Promise<Response> {
    return post(`export/${session}/${display}/${action}/${selection.x},${selection.y},${selection.width},${selection.height}`, framedBody(metadata, blocks));
  },
  /** The image editor's rendered output, width × height RGBA pixels. */
  imageOutput(session: number, purpose: ImagePurpose, width: number, height: number, pixels: Bytes): Promise<Response> {
    return post(`image-output/${session}/${purpose}/${width}/${height}`, new Uint8Array(pixels));
  },
  /**
   * Starts an edited video's export: the request, then each overlay's RGBA pixels in
   * plan order.
   */
  videoExport(session: number, request: VideoExportRequest, blocks: Bytes[]): Promise<Response> {
    return post(`video-export/${session}`, framedBody(request, blocks));
  },
};
