#!/usr/bin/env python3
"""Runs a table of qx-invoke calls in one fresh profile, row after row.

Columns (tab-separated; '#' lines and blank lines are skipped):
  setup     bash run before the call ('-' for none); it may append NAME=value lines to $T/vars
  command   the command name as sent
  args      the JSON arguments, expanded by bash inside double quotes ('-' for none);
            a trailing ' -- a b' passes app arguments
  stream    out or err: the stream compared
  expected  the stream's whole text without its final newline; 're:' makes it a regular
            expression that must match the whole text; '@empty' for no bytes at all
  exit      the expected exit code
Every row sees T (the temporary home), D (the data folder), C (the cache folder), Q (qx-invoke),
SRC (the source tree)
and FIX (the fixtures folder).
"""
import os, re, signal, subprocess, sys, tempfile

def main():
    qx, table = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = 0
    with tempfile.TemporaryDirectory() as home:
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "QUILLARIX_", "WINEPREFIX")) and k.lower() not in
               ("http_proxy", "https_proxy", "all_proxy")}
        env.update(HOME=home, XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
                   T=home, Q=qx, FIX=os.path.join(os.path.dirname(os.path.abspath(table)), "fixtures"))
        env["SRC"] = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(table))))
        env["D"] = env["XDG_DATA_HOME"] + "/br.com.vorn.quillarix"
        env["C"] = env["XDG_CACHE_HOME"] + "/br.com.vorn.quillarix"
        open(home + "/vars", "w").close()
        with open(table, encoding="utf-8") as f:
            rows = [l.rstrip("\n") for l in f]
        for n, line in enumerate(rows, 1):
            if not line.strip() or line.startswith("#"):
                continue
            cols = line.split("\t")
            if len(cols) != 6:
                print(f"{table}:{n}: expected 6 columns, got {len(cols)}")
                failures += 1
                continue
            setup, command, args, stream, expected, code = cols
            app = ""
            if " -- " in args:
                args, app = args.split(" -- ", 1)
            script = "set -a; . \"$T/vars\"; set +a\n"
            if setup != "-":
                script += setup + "\nset -a; . \"$T/vars\"; set +a\n"
            call = '"$Q" ' + sh_quote(command)
            if args != "-":
                call += " " + dq(args)
            if app:
                call += " -- " + app
            script += call + ' >"$T/.out" 2>"$T/.err"; echo $? >"$T/.rc"\n'
            script += 'printf "%s" ' + dq(expected) + ' >"$T/.want"\n'
            # A call that hangs fails its row, and its process group is ended, instead of
            # holding up the suite.
            p = subprocess.Popen(["bash", "-c", script], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True)
            try:
                _, err = p.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.communicate()
                print(f"{table}:{n}: {command} {args}: no answer within 60 s")
                failures += 1
                continue
            r = subprocess.CompletedProcess(p.args, p.returncode, None, err)
            if r.returncode != 0:
                print(f"{table}:{n}: setup failed: {r.stderr.strip()}")
                failures += 1
                continue
            got = open(home + ("/.out" if stream == "out" else "/.err"), "rb").read()
            rc = int(open(home + "/.rc").read())
            want = open(home + "/.want", encoding="utf-8").read()
            ok = rc == int(code)
            if want == "@empty":
                ok = ok and got == b""
            else:
                text = got.decode("utf-8", "replace")
                if text.endswith("\n"):
                    text = text[:-1]
                if want.startswith("re:"):
                    ok = ok and re.fullmatch(want[3:], text, re.S) is not None
                else:
                    ok = ok and text == want
            if not ok:
                failures += 1
                other = open(home + ("/.err" if stream == "out" else "/.out"), "rb").read()
                print(f"{table}:{n}: {command} {args}\n  exit {rc} (want {code})\n  {stream}: {got!r}\n"
                      f"  want: {want!r}\n  other stream: {other!r}")
    print(f"{table}: {'ok' if failures == 0 else str(failures) + ' failing rows'}")
    return 1 if failures else 0

def dq(s):
    """s inside bash double quotes: $NAME still expands, everything else stays as written."""
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("`", "\\`") + '"'

def sh_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"

if __name__ == "__main__":
    sys.exit(main())
