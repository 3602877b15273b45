import { logoAnimation } from './logo-animation'

const doc = logoAnimation('logo dark', [[0.93, 0.93, 0.95], [0.45, 0.62, 1], [1, 0.68, 0.35]])
export const { v, fr, ip, op, w, h, nm, ddd, assets, layers } = doc
export default doc
