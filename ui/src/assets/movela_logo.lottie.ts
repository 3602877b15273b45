import { logoAnimation } from './logo-animation'

const doc = logoAnimation('logo light', '#E8833A')
export const { v, fr, ip, op, w, h, nm, ddd, assets, layers } = doc
export default doc
