// Groups a large album's faces off the page's thread; the page sends them packed and maps the
// answer back to its photos.
import { clusterPacked, type PackedFaces } from './cluster'
import type { ClusterAnswer } from './grouping'

const scope = self as unknown as {
  postMessage(m: ClusterAnswer, transfer: Transferable[]): void
  onmessage: ((e: MessageEvent<{ job: number; faces: PackedFaces }>) => void) | null
}

scope.onmessage = ({ data }) => {
  const people = clusterPacked(data.faces)
  scope.postMessage({ job: data.job, people }, people.map((p) => p.centroid.buffer))
}
