// The login mosaic's 28 photographs, in the order of their number (made by scripts/make-art).
const files = import.meta.glob<string>('./login/*.jpg', { eager: true, import: 'default' })
export const loginPhotos: string[] = Object.keys(files)
  .sort()
  .map((k) => files[k])
