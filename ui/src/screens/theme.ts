// Which theme the document shows for a theme preference.

/** "dark" or "light" for the preference; "system" follows the scheme the system reports now. */
export function themeFor(pref: string, systemDark: boolean): 'dark' | 'light' {
  if (pref === 'dark') return 'dark'
  if (pref === 'system') return systemDark ? 'dark' : 'light'
  return 'light'
}

/** The system's colour scheme at this moment (not followed later). */
export function systemPrefersDark(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches
  } catch {
    return false
  }
}

/** Sets `data-theme` on the document's root element. */
export function applyTheme(pref: string): void {
  const root = (globalThis as { document?: Document }).document?.documentElement
  root?.setAttribute('data-theme', themeFor(pref, systemPrefersDark()))
}
