// The preview's one pass. The colour chain is the native render's (src/develop/pixel.hpp) term
// for term; the blurred inputs are read from mipmap levels instead of resized copies.

// Worked out per corner rather than per pixel: the source position is affine in the output
// position, so it interpolates exactly; and (max(c, 0)^2.2 · k)^(1/2.2) is max(c, 0) · k^(1/2.2),
// so the white balance and exposure gain costs no pixel a power.
export const VERTEX_SHADER = `#version 300 es
in vec2 a_pos;
out vec2 v_uv;
out vec2 v_src;
flat out vec3 v_gain;
uniform vec2 u_size;
uniform vec4 u_crop;
uniform float u_angle;
uniform vec3 u_gains;
uniform float u_exposure;
// Series to x^11 and x^12, exact in float for the straightening range (|x| <= pi/4); the built-in
// sin and cos of some GPUs are off enough to shift the far corners by a tenth of a pixel.
float sin45(float x) {
  float x2 = x * x;
  return x * (1.0 - x2 / 6.0 * (1.0 - x2 / 20.0 * (1.0 - x2 / 42.0 * (1.0 - x2 / 72.0 * (1.0 - x2 / 110.0)))));
}
float cos45(float x) {
  float x2 = x * x;
  return 1.0 - x2 / 2.0 * (1.0 - x2 / 12.0 * (1.0 - x2 / 30.0 * (1.0 - x2 / 56.0 * (1.0 - x2 / 90.0 * (1.0 - x2 / 132.0)))));
}
void main() {
  vec2 v = a_pos * 0.5 + 0.5;
  v.y = 1.0 - v.y;
  v_uv = v;
  vec2 p = (v - 0.5) * u_crop.zw;
  float s = sin45(u_angle);
  float c = cos45(u_angle);
  v_src = (u_crop.xy + vec2(p.x * c - p.y * s, p.x * s + p.y * c)) / u_size;
  v_gain = pow(max(u_gains * u_exposure, 0.0), vec3(1.0 / 2.2));
  gl_Position = vec4(a_pos, 0.0, 1.0);
}
`

export const FRAGMENT_SHADER = `#version 300 es
precision highp float;
in vec2 v_uv;
in vec2 v_src;
flat in vec3 v_gain;
out vec4 o_col;

uniform sampler2D u_img;
uniform vec2 u_size;
uniform vec4 u_crop;
uniform float u_angle;
uniform float u_blurLod;
uniform bool u_before;
uniform float u_split;
uniform vec3 u_gains;
uniform float u_exposure;
uniform float u_contrast;
uniform float u_highlights;
uniform float u_shadows;
uniform float u_whites;
uniform float u_blacks;
uniform float u_vibrance;
uniform float u_saturation;
uniform float u_clarity;
uniform float u_vignette;
uniform bool u_gray;
uniform sampler2D u_mask;
uniform bool u_hasMask;
uniform float u_lod;
uniform float u_skin;
uniform float u_bags;
uniform float u_teeth;
uniform float u_eyes;

float luma(vec3 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

float sstep(float a, float b, float x) {
  float t = clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// White balance and exposure in linear light, gamma 2.2 (see the vertex stage).
vec3 base(vec3 c) { return max(c, 0.0) * v_gain; }

vec3 photo(vec2 q, float lod) { return textureLod(u_img, q, lod).rgb; }

void main() {
  vec2 v = v_uv;
  if (u_before) {
    o_col = vec4(texture(u_img, v).rgb, 1.0);
    return;
  }
  vec2 q = clamp(v_src, 0.0, 1.0);
  vec3 orig = photo(q, 0.0);
  if (u_split >= 0.0 && v.x < u_split) {
    o_col = vec4(orig, 1.0);
    return;
  }
  vec3 col = base(orig);

  if (u_hasMask) {
    vec3 m = texture(u_mask, vec2(q.x * 0.5, q.y)).rgb;
    float me = texture(u_mask, vec2(0.5 + q.x * 0.5, q.y)).r;
    vec3 low = base(photo(q, u_lod));
    vec3 big = base(photo(q, u_lod + 1.5));

    float cr = 0.5 * col.r - 0.4187 * col.g - 0.0813 * col.b;
    float cb = -0.1687 * col.r - 0.3313 * col.g + 0.5 * col.b;
    float prob = sstep(0.005, 0.04, cr) * (1.0 - sstep(0.0, 0.05, cb));
    float ks = prob * u_skin * m.r;
    if (ks > 0.0) {
      vec3 high = col - low;
      float keep = 1.0 - sstep(0.06, 0.16, abs(luma(high)));
      col = col - 0.9 * ks * keep * high;
    }

    float ku = u_bags * m.g;
    if (ku > 0.0) {
      float l = luma(col);
      float lift = max(luma(big) - l, 0.0) * ku * 1.1;
      vec3 lifted = col + lift;
      col = lifted + 0.15 * ku * ((l + lift) - lifted);
    }

    float l0 = luma(col);
    float kt = sstep(0.25, 0.45, l0) * u_teeth * m.b;
    if (kt > 0.0) col = col + 0.7 * kt * (1.06 * l0 - col);

    float ke = u_eyes * me;
    if (ke > 0.0) col = col + ke * (0.6 * (col - low) + 0.03);
  }

  if (u_clarity != 0.0) {
    float l = clamp(luma(col), 0.0, 1.0);
    float lb = clamp(luma(base(photo(q, u_blurLod))), 0.0, 1.0);
    // a product, not pow(): pow is undefined for a negative base
    float t = 2.0 * l - 1.0;
    col = col + u_clarity * (l - lb) * 1.2 * (1.0 - t * t);
  }

  {
    float l = clamp(luma(col), 0.0, 1.0);
    float tone = 0.25 * u_highlights * sstep(0.4, 1.0, l)
      + 0.25 * u_shadows * (1.0 - sstep(0.0, 0.6, l))
      + 0.15 * u_whites * sstep(0.7, 1.0, l)
      + 0.12 * u_blacks * (1.0 - sstep(0.0, 0.3, l));
    col = (col + tone - 0.5) * (1.0 + 0.5 * u_contrast) + 0.5;
  }

  float l2 = luma(col);
  if (u_gray) {
    col = vec3(l2);
  } else {
    float sat = clamp(max(max(col.r, col.g), col.b) - min(min(col.r, col.g), col.b), 0.0, 1.0);
    float f = (1.0 + u_vibrance * (1.0 - sat)) * (1.0 + u_saturation);
    col = l2 + (col - l2) * f;
  }

  if (u_vignette != 0.0) {
    float d = length(v - 0.5) * 1.41421356;
    col = col * (1.0 + 0.7 * u_vignette * sstep(0.35, 1.0, d));
  }

  o_col = vec4(clamp(col, 0.0, 1.0), 1.0);
}
`

/** The uniform names in the order the renderer looks them up. */
export const UNIFORM_NAMES = [
  'u_img', 'u_size', 'u_crop', 'u_angle', 'u_blurLod', 'u_before', 'u_split', 'u_gains', 'u_exposure',
  'u_contrast', 'u_highlights', 'u_shadows', 'u_whites', 'u_blacks', 'u_vibrance', 'u_saturation', 'u_clarity',
  'u_vignette', 'u_gray', 'u_mask', 'u_hasMask', 'u_lod', 'u_skin', 'u_bags', 'u_teeth', 'u_eyes',
] as const
