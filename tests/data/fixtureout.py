"""Where the fixture generators write: a fixture NAME goes into the folder
given as the generator's first argument, by default the generator's own
folder, so that a generator works from any current directory."""
import contextlib
import os
import sys


def outfile(name):
    """The path of fixture NAME, its folder made when missing."""
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(sys.argv[0]))
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def printinto(name, main):
    """Runs main() with what it prints going into fixture NAME."""
    with open(outfile(name), "w") as out, contextlib.redirect_stdout(out):
        main()
