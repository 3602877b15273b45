// The five-star row: which stars are lit and what a click sets.

/** The value a click on star k sets: clicking the current number clears it. */
export function starClick(k: number, value: number): number {
  return k === value ? 0 : k
}

/** Whether star k is lit; an editable row under the pointer previews the hovered number. */
export function starLit(k: number, value: number, hover: number | null = null): boolean {
  return k <= (hover ?? value)
}
