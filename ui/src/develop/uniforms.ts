// The renderer's arithmetic outside the shader: sizes, the display box and the uniform values
// of one draw. Pure, so that it is tested without a GL context.
import type { Edit, Photo } from '../types'
import { cropRect, DEFAULT_EDIT, hasRetouch, type FullEdit } from '../edit/model'

export const MAX_EDGE = 2048

export interface Size {
  w: number
  h: number
}

export interface DrawOptions {
  before?: boolean
  /** The split line as a fraction of the output width; −1 when off. */
  split?: number
  /** Width of the widest face with landmarks, as a fraction of the image width. */
  faceW?: number
  maxEdge?: number
}

/** The edit over its defaults; a null edit is the identity. */
export function merged(edit: Edit | null | undefined): FullEdit {
  const out = { ...DEFAULT_EDIT } as FullEdit
  if (edit) {
    for (const [k, v] of Object.entries(edit)) if (v != null) (out as unknown as Record<string, unknown>)[k] = v
  }
  return out
}

/** The size a draw produces before the long-edge limit: the photo's own with `before`, else the crop's. */
export function outputSize(W: number, H: number, edit: Edit | null | undefined, before = false): Size {
  if (before) return { w: W, h: H }
  const c = cropRect(W, H, merged(edit))
  return { w: c.w, h: c.h }
}

/** The drawing buffer's size: the output scaled to the long-edge limit, whole pixels, at least 1. */
export function bufferSize(s: Size, maxEdge = MAX_EDGE): Size {
  const u = Math.min(1, maxEdge / Math.max(s.w, s.h))
  return { w: Math.max(1, Math.round(s.w * u)), h: Math.max(1, Math.round(s.h * u)) }
}

/** How much a zoomed view (loupe, compare, editor) enlarges the picture; their style sheets scale by it. */
export const ZOOM_SCALE = 2.6

/**
 * The long-edge limit of a draw shown in a box of `box` CSS pixels: the screen pixels it covers,
 * times the zoom when zoomed, never above MAX_EDGE. Drawing more pixels than the screen shows only
 * costs time (six compare panes at 2048 took seconds on a software renderer). A box not laid out
 * yet gives MAX_EDGE.
 */
export function drawEdge(box: Size, pixelRatio: number, zoom: boolean): number {
  const edge = Math.max(box.w, box.h) * (pixelRatio > 0 ? pixelRatio : 1) * (zoom ? ZOOM_SCALE : 1)
  return edge > 0 ? Math.min(MAX_EDGE, Math.ceil(edge)) : MAX_EDGE
}

/** The largest box of the output's shape that fits the component's client size. */
export function displayBox(out: Size, cw: number, ch: number): Size {
  const r = out.w / out.h
  return cw / ch > r ? { w: ch * r, h: ch } : { w: cw, h: cw / r }
}

/** The widest face that has landmarks, as a fraction of the image width; 0 when none. */
export function faceWidth(photo: Pick<Photo, 'faces'>): number {
  let w = 0
  for (const f of photo.faces ?? []) if (f.landmarks && f.landmarks.length > 0) w = Math.max(w, f.w)
  return w
}

export interface Uniforms {
  u_img: number
  u_size: [number, number]
  u_crop: [number, number, number, number]
  u_angle: number
  u_blurLod: number
  u_before: boolean
  u_split: number
  u_gains: [number, number, number]
  u_exposure: number
  u_contrast: number
  u_highlights: number
  u_shadows: number
  u_whites: number
  u_blacks: number
  u_vibrance: number
  u_saturation: number
  u_clarity: number
  u_vignette: number
  u_gray: boolean
  u_mask: number
  u_hasMask: boolean
  u_lod: number
  u_skin: number
  u_bags: number
  u_teeth: number
  u_eyes: number
}

export interface UniformOptions {
  before?: boolean
  split?: number
  faceW?: number
  /** A mask texture is loaded. */
  mask?: boolean
}

/** The 26 uniform values of a draw of the edit on a W x H photo. */
export function uniformsFor(edit: Edit | null | undefined, W: number, H: number, o: UniformOptions = {}): Uniforms {
  const E = merged(edit)
  const crop = cropRect(W, H, E)
  const faceW = o.faceW ?? 0
  const t = E.temp / 100
  const n = E.tint / 100
  return {
    u_img: 0,
    u_size: [W, H],
    u_crop: [crop.cx, crop.cy, crop.w, crop.h],
    u_angle: crop.angle,
    u_blurLod: Math.max(0, Math.log2(Math.max(W, H) / 64)),
    u_before: !!o.before,
    u_split: o.split ?? -1,
    u_gains: [1 + 0.3 * t, 1 - 0.25 * n, 1 - 0.3 * t],
    u_exposure: 2 ** E.exposure,
    u_contrast: E.contrast / 100,
    u_highlights: E.highlights / 100,
    u_shadows: E.shadows / 100,
    u_whites: E.whites / 100,
    u_blacks: E.blacks / 100,
    u_vibrance: E.vibrance / 100,
    u_saturation: E.saturation / 100,
    u_clarity: E.clarity / 100,
    u_vignette: E.vignette / 100,
    u_gray: !!E.grayscale,
    u_mask: 1,
    u_hasMask: !!o.mask && faceW > 0 && hasRetouch(E),
    u_lod: Math.log2(Math.max(1, (faceW * Math.max(W, H)) / 25)),
    u_skin: E.skin / 100,
    u_bags: E.eyeBags / 100,
    u_teeth: E.teeth / 100,
    u_eyes: E.eyes / 100,
  }
}
