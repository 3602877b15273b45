#!/usr/bin/env python3
"""The background commands end to end through qx-invoke on photos made here: a scan, an
analysis with its events, a cached thumbnail read back, an edit rendered, a mask refused."""
import json, os, struct, subprocess, sys, zlib

from fresh_profile import fresh_profile

def png(w, h, seed):
    rows = b"".join(b"\0" + bytes(((x * 5 + y * 3 + seed * 40) % 256) for x in range(w) for _ in range(3))
                    for y in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

def main():
    qx = os.path.abspath(sys.argv[1])
    with fresh_profile({f"p{i}.png": png(96, 64, i) for i in range(4)}) as (home, env, shoot):
        ev = os.path.join(home, "ev.jsonl")
        def call(cmd, args, events=False):
            argv = [qx] + (["--events", ev] if events else []) + [cmd, json.dumps(args)]
            return subprocess.run(argv, env=env, capture_output=True)
        a = call("open_folder", {"path": shoot}, events=True)
        assert a.returncode == 0, a.stderr
        album_id = json.loads(a.stdout)["id"]
        b = call("analyze_album", {"id": album_id, "force": False}, events=True)
        assert b.returncode == 0, b.stderr
        album = json.loads(b.stdout)
        events = [json.loads(l) for l in open(ev)]
        done = [e["payload"]["done"] for e in events if e["event"] == "analysis-progress"]
        assert done == sorted(done) and done[0] == 0 and done[-1] == 4, done
        analyzed = [e for e in events if e["event"] == "photo-analyzed"]
        assert len(analyzed) == len(album["photos"]) == 4, (len(analyzed), len(album["photos"]))
        assert all(e["payload"]["albumId"] == album_id for e in analyzed)

        photo = album["photos"][0]
        thumb = call("read_cached", {"path": photo["thumb"]})
        assert thumb.returncode == 0 and thumb.stdout == open(photo["thumb"], "rb").read()
        assert thumb.stdout[:2] == b"\xff\xd8", thumb.stdout[:4]

        u = call("update_photos", {"id": album_id, "patches": [{"id": photo["id"], "edit": {"exposure": 0.7}}]})
        assert u.returncode == 0, u.stderr
        path = json.loads(u.stdout)[photo["id"]]
        assert path and os.path.isfile(path), u.stdout

        m = call("save_mask", {"id": album_id, "photoId": photo["id"], "png": list(thumb.stdout)})
        assert m.returncode == 1 and m.stderr, (m.returncode, m.stderr)
        assert not os.path.exists(os.path.join(os.path.dirname(photo["thumb"]), photo["id"] + "_m.png"))

        e = call("auto_edit", {"id": album_id, "photoIds": [photo["id"], photo["id"]]})
        assert e.returncode == 0 and list(json.loads(e.stdout)) == [photo["id"]], e.stdout
        missing = call("auto_edit", {"id": "0000000000000000", "photoIds": []})
        assert missing.returncode == 1 and missing.stderr.decode().startswith("álbum não encontrado: "), missing.stderr
    print("events: ok")

if __name__ == "__main__":
    main()
