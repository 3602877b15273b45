import { logoAnimation } from './logo-animation'

const doc = logoAnimation('logo dark', '#F2EDE4')
export const { v, fr, ip, op, w, h, nm, ddd, assets, layers } = doc
export default doc
