"""A fresh profile for one harness test: a temporary home with its own data and cache folders."""
import contextlib, os, tempfile

@contextlib.contextmanager
def fresh_profile(files):
    """Yields (home, env, shoot): shoot is a photo folder holding files {name: bytes}."""
    with tempfile.TemporaryDirectory() as home:
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "QUILLARIX_"))}
        env.update(HOME=home, XDG_DATA_HOME=home + "/d", XDG_CACHE_HOME=home + "/c")
        shoot = os.path.join(home, "shoot")
        os.makedirs(shoot)
        for name, data in files.items():
            with open(os.path.join(shoot, name), "wb") as f:
                f.write(data)
        yield home, env, shoot
