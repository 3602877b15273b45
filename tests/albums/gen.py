#!/usr/bin/env python3
"""Writes a synthetic album document: N photos with F faces each, shaped like what the
page and the analysis store (4-decimal face values, full-precision measures).

usage: gen.py N F > album.json"""
import json
import random
import sys


def f32ish(x):
    # Measures come from 32-bit arithmetic: about 7 significant digits.
    return float(f"{x:.7g}")


def face(rng):
    return {
        "x": round(rng.random(), 4), "y": round(rng.random(), 4),
        "w": round(rng.uniform(0.05, 0.3), 4), "h": round(rng.uniform(0.05, 0.3), 4),
        "score": round(rng.uniform(0.5, 1), 3),
        "leftEar": round(rng.uniform(0.1, 0.4), 4), "rightEar": round(rng.uniform(0.1, 0.4), 4),
        "sharpness": round(rng.uniform(0, 500), 2),
        "descriptor": [round(rng.uniform(-0.3, 0.3), 4) for _ in range(128)],
        "landmarks": [round(rng.random(), 4) for _ in range(136)],
    }


def photo(rng, i, faces):
    rel = f"dia1/IMG_{i:05d}.CR3"
    raw = i % 2 == 0
    analysed = i % 10 != 9
    p = {
        "id": f"{rng.getrandbits(64):016x}", "name": rel.split("/")[-1], "relPath": rel,
        "path": "/home/fotografa/Fotos/casamento-ana-e-joao/" + rel, "ext": "cr3" if raw else "jpg",
        "isRaw": raw, "pairPath": ("/home/fotografa/Fotos/casamento-ana-e-joao/" + rel[:-4] + ".JPG") if raw else None,
        "size": rng.randint(5_000_000, 60_000_000), "mtime": 1_700_000_000_000 + i * 1000,
        "width": 6000 if analysed else 0, "height": 4000 if analysed else 0,
        "capturedAt": 1_699_000_000_000 + i * 850 if analysed else None,
        "exif": {"camera": "Canon EOS R5", "lens": "RF24-70mm F2.8 L IS USM", "iso": rng.choice([100, 400, 1600, 6400]),
                 "aperture": rng.choice([1.8, 2.8, 4.0, 5.6]), "shutter": "1/250s", "focal": rng.choice([24.0, 50.0, 70.0])}
        if analysed else None,
        "thumb": f"/home/fotografa/.cache/quillarix/0123456789abcdef/{i:016x}_t.jpg" if analysed else None,
        "preview": f"/home/fotografa/.cache/quillarix/0123456789abcdef/{i:016x}_p.jpg" if analysed else None,
        "metrics": {"sharpness": f32ish(rng.uniform(0, 2000)), "sharpnessGlobal": f32ish(rng.uniform(0, 800)),
                    "brightness": f32ish(rng.random()), "contrast": f32ish(rng.uniform(0, 0.4)),
                    "highlights": f32ish(rng.uniform(0, 0.05)), "shadows": f32ish(rng.uniform(0, 0.05)),
                    "hash": f"{rng.getrandbits(64):016x}"} if analysed else None,
        "faces": [face(rng) for _ in range(faces)] if analysed else None,
        "user": {"rating": rng.choice([None, 3, 5]), "pick": rng.choice([None, 1, -1]), "color": rng.choice([None, "red", ""])},
        "edit": {"exposure": 0.35, "contrast": 15.0, "highlights": -20.0, "shadows": 10.0, "whites": 0.0, "blacks": 0.0,
                 "temp": 5.0, "tint": 0.0, "vibrance": 10.0, "saturation": 0.0, "clarity": 0.0, "vignette": 0.0,
                 "grayscale": False, "skin": 0.0, "eyeBags": 0.0, "teeth": 0.0, "eyes": 0.0, "angle": 0.0,
                 "aspect": None, "auto": False, "preset": None} if i % 5 == 0 else None,
        "editedThumb": None, "mask": None,
        "error": "falha ao abrir a foto" if not analysed else None,
    }
    return p


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    n, f = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(20261216)
    album = {"id": "0123456789abcdef", "name": "casamento-ana-e-joao",
             "path": "/home/fotografa/Fotos/casamento-ana-e-joao", "photoCount": n,
             "createdAt": 1_700_000_000_000, "updatedAt": 1_700_000_500_000, "analyzedAt": 1_700_000_400_000,
             "analysisMs": 123456, "cover": None,
             "photos": [photo(rng, i, f) for i in range(n)],
             "cull": {"shootType": "casamento", "mode": "auto", "target": 300, "blur": 0.5}}
    sys.stdout.write(json.dumps(album, separators=(",", ":"), ensure_ascii=False))


if __name__ == "__main__":
    main()
