import { logoAnimation } from './logo-animation'

const doc = logoAnimation('logo light', [[0.09, 0.1, 0.13], [0.22, 0.42, 0.95], [0.95, 0.55, 0.2]])
export const { v, fr, ip, op, w, h, nm, ddd, assets, layers } = doc
export default doc
