// The shared table of develop cases, read from the native side's test data.
import { readFileSync } from 'node:fs'
import type { ChainCase } from './reference'

export const CASES_PATH = new URL('../../../tests/data/develop_cases.json', import.meta.url)

export function loadCases(): ChainCase[] {
  return (JSON.parse(readFileSync(CASES_PATH, 'utf8')) as { cases: ChainCase[] }).cases
}
