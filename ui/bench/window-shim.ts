// The command client hooks its event path onto `window`; Node has none.
const g = globalThis as { window?: unknown }
g.window ??= {}
