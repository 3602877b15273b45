// The stored album records as the page reads them. Every field may be
// missing or null on read: albums come from older versions and from hand edits.

export interface Face {
  x: number
  y: number
  w: number
  h: number
  score: number
  leftEar: number
  rightEar: number
  sharpness: number
  descriptor: number[]
  landmarks?: number[]
}

export interface Metrics {
  sharpness: number
  sharpnessGlobal?: number
  brightness: number
  contrast?: number
  highlights: number
  shadows: number
  hash: string
}

export interface ExifInfo {
  camera?: string | null
  lens?: string | null
  iso?: number | null
  aperture?: number | null
  shutter?: string | null
  focal?: number | null
}

export interface UserMark {
  rating?: number | null
  pick?: number | null
  color?: string | null
}

export interface Edit {
  exposure?: number | null
  contrast?: number | null
  highlights?: number | null
  shadows?: number | null
  whites?: number | null
  blacks?: number | null
  temp?: number | null
  tint?: number | null
  vibrance?: number | null
  saturation?: number | null
  clarity?: number | null
  vignette?: number | null
  grayscale?: boolean | null
  skin?: number | null
  eyeBags?: number | null
  teeth?: number | null
  eyes?: number | null
  angle?: number | null
  aspect?: number | null
  auto?: boolean | null
  preset?: string | null
}

export interface Photo {
  id: string
  name: string
  relPath: string
  path?: string
  ext?: string
  isRaw?: boolean
  pairPath?: string | null
  size?: number
  mtime?: number
  width?: number
  height?: number
  capturedAt?: number | null
  exif?: ExifInfo | null
  thumb?: string | null
  preview?: string | null
  metrics?: Metrics | null
  faces?: Face[] | null
  user?: UserMark | null
  edit?: Edit | null
  editedThumb?: string | null
  mask?: string | null
  error?: string | null
}

export interface AlbumSummary {
  id: string
  name: string
  path: string
  photoCount: number
  createdAt: number
  updatedAt: number
  analyzedAt?: number | null
  analysisMs?: number | null
  cover?: string | null
}

export interface Album extends AlbumSummary {
  photos: Photo[]
  cull?: unknown
}

export interface Preset {
  id: string
  name: string
  edit: Edit
  builtin?: boolean
}

export interface ExportMark {
  id: string
  rating: number
  pick: number
  color: string | null
}

export interface ExportOptions {
  dest: string
  photoIds: string[]
  target: string
  copyFiles: boolean
  writeXmp: boolean
  includeDevelop: boolean
  includeCrop: boolean
  includePairs: boolean
  xmpBesideOriginals: boolean
  renderFormat: string
  quality: number
  longEdge: number | null
  naming: string
  prefix: string
  marks: ExportMark[]
}

export interface ExportSummary {
  copied: number
  rendered: number
  files: string[]
  xmpWritten: number
  skipped: number
  errors: string[]
  dest: string
}

/** Payload of "analysis-progress" and "export-progress". */
export interface AnalysisProgress {
  albumId: string
  phase: string
  done: number
  total: number
}

/** An external photo editor found on this computer. */
export interface ExternalApp {
  key: string
  name: string
  path: string
}

/** A partial update of one photo as the page sends it; absent members stay as stored. */
export interface PhotoPatch {
  id: string
  user?: UserMark | null
  faces?: Face[] | null
  edit?: Edit | null
  clearEdit?: boolean
}
