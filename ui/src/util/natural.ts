// Natural order of file paths: runs of digits compare by value, the rest by
// lower-cased code units. Digit runs are compared as text (leading zeros
// stripped, then length, then digits) so that time-stamped names longer than
// fifteen digits keep their order. No locale collation: the page must sort the
// same in every browser engine and in Node.

function isDigit(c: number): boolean {
  return c >= 48 && c <= 57
}

function runEnd(s: string, i: number, digits: boolean): number {
  while (i < s.length && isDigit(s.charCodeAt(i)) === digits) i++
  return i
}

function compareDigitRuns(a: string, ai: number, ae: number, b: string, bi: number, be: number): number {
  while (ai < ae - 1 && a.charCodeAt(ai) === 48) ai++
  while (bi < be - 1 && b.charCodeAt(bi) === 48) bi++
  const la = ae - ai
  const lb = be - bi
  if (la !== lb) return la < lb ? -1 : 1
  for (; ai < ae; ai++, bi++) {
    const d = a.charCodeAt(ai) - b.charCodeAt(bi)
    if (d !== 0) return d < 0 ? -1 : 1
  }
  return 0
}

function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0
}

export function naturalCompare(a: string, b: string): number {
  let i = 0
  let j = 0
  while (i < a.length && j < b.length) {
    const da = isDigit(a.charCodeAt(i))
    const db = isDigit(b.charCodeAt(j))
    const ie = runEnd(a, i, da)
    const je = runEnd(b, j, db)
    const c = da && db
      ? compareDigitRuns(a, i, ie, b, j, je)
      : compareText(a.slice(i, ie).toLowerCase(), b.slice(j, je).toLowerCase())
    if (c !== 0) return c
    i = ie
    j = je
  }
  if (i < a.length) return 1
  if (j < b.length) return -1
  return compareText(a, b)
}
