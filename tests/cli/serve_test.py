#!/usr/bin/env python3
"""qx-invoke --serve keeps the window's split: the album list answers while a folder scan runs
as a job holding store_lock, and get_album waits for that lock."""
import json, os, subprocess, sys, time

from fresh_profile import fresh_profile

def fnv1a(text):
    h = 0xcbf29ce484222325
    for b in text.encode():
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"

def main():
    qx = os.path.abspath(sys.argv[1])
    with fresh_profile({f"img_{i:04}.jpg": b"" for i in range(2000)}) as (home, env, shoot):
        p = subprocess.Popen([qx, "--serve"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        def send(msg):
            p.stdin.write(json.dumps(msg) + "\n")
            p.stdin.flush()
        def read():
            line = p.stdout.readline()
            assert line, "qx-invoke ended early"
            return json.loads(line)
        send({"id": 1, "cmd": "open_folder", "args": {"path": shoot}})
        send({"id": 2, "cmd": "list_albums", "args": {}})
        first = read()
        assert first == {"id": 2, "ok": []}, f"list_albums must answer first and empty: {first}"
        # The job takes the lock as it starts; give its thread a moment to get there, since
        # the page's own requests cannot be ordered against a job either.
        time.sleep(0.05)
        send({"id": 3, "cmd": "get_album", "args": {"id": fnv1a(os.path.realpath(shoot))}})
        send({"id": 4, "cmd": "no_such", "args": {}})
        answers = {}
        while len(answers) < 3:
            a = read()
            answers[a["id"]] = a
        scanned, got = answers[1].get("ok"), answers[3].get("ok")
        assert scanned and len(scanned["photos"]) == 2000, answers[1]
        assert got, f"get_album must wait for the scan's save: {answers[3]}"
        assert got["updatedAt"] == scanned["updatedAt"], (got["updatedAt"], scanned["updatedAt"])
        assert answers[4] == {"id": 4, "err": "Command no_such not found"}, answers[4]
        p.stdin.close()
        assert p.wait(timeout=30) == 0
    print("serve: ok")

if __name__ == "__main__":
    main()
