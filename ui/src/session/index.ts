// The album session actions: every screen changes albums, marks and saves through these.
export { NO_PHOTOS, enterAlbum, goHome, loadPresets, openAlbum, openFolder, refreshAlbums, signOut } from './albums'
export { CULL_KEY, applyCull, lastCull } from './cull'
export { color, editTargets, hasUserMark, pick, rate, resetMine, setUser, targets } from './marks'
export { move, toggleMarked, toggleStack } from './nav'
export { SAVE_DELAY, flushSaves, markDirty, scheduleSave, watchChanges, type PageChanges } from './saves'
export { restoreSession } from '../auth'
