#!/bin/sh
# Regenerates every committed test fixture from its generator script.
#
#   tools/fixtures.sh               rewrites the fixtures in tests/data
#   tools/fixtures.sh FOLDER        writes them into FOLDER instead (subfolders kept)
#   tools/fixtures.sh --check DIR   writes them into the scratch folder DIR (emptied
#                                   first) and compares them with the committed ones,
#                                   within each test's tolerance (the CTest test
#                                   fixtures.regenerate runs this)
#
# The generators are tests/data/**/<name>_gen.py; each takes the folder to write
# into as its first argument. They need Debian's /usr/bin/python3 with numpy,
# scipy and mido (tools/setup.sh installs them); PYTHON3 names another one.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/tests/data
python=${PYTHON3:-/usr/bin/python3}

check=
if [ "${1:-}" = --check ]; then
  check=1
  shift
  [ $# -eq 1 ] || { echo "usage: $0 --check SCRATCHDIR" >&2; exit 2; }
fi
[ $# -le 1 ] || { echo "usage: $0 [FOLDER] | --check SCRATCHDIR" >&2; exit 2; }
out=${1:-$data}

if [ ! -x "$python" ]; then
  echo "fixtures: $python not found; the generators need Python 3 with numpy, scipy" \
    "and mido (tools/setup.sh installs them)" >&2
  exit 1
fi
missing=$("$python" -c '
missing = []
for m in ("numpy", "scipy", "mido"):
    try:
        __import__(m)
    except ImportError:
        missing.append(m)
print(" ".join(missing))')
if [ -n "$missing" ]; then
  echo "fixtures: $python lacks $missing; the generators need numpy, scipy and mido" \
    "(tools/setup.sh installs them)" >&2
  exit 1
fi

# Runs every generator, four at a time, into the folder $1; names each failure.
generate() {
  (cd "$data" && find . -name '*_gen.py' | sed 's|^\./||' | LC_ALL=C sort) |
    xargs -n 1 -P 4 sh -c 'folder=$1/$(dirname "$3")
      mkdir -p "$folder" && "$0" "$2/$3" "$folder" ||
        { echo "fixtures: tests/data/$3 failed" >&2; exit 1; }' "$python" "$1" "$data"
}

if [ -n "$check" ]; then
  # Emptied on every run, so only a folder this script made may be reused.
  marker=.fixtures-scratch
  if [ -e "$out" ] && [ ! -e "$out/$marker" ]; then
    echo "fixtures: $out exists and is not a scratch folder made by $0" >&2
    exit 2
  fi
  rm -rf "$out"
  mkdir -p "$out" && : >"$out/$marker" || exit 1
  generate "$out" || exit 1
  exec "$python" "$data/compare_fixtures.py" "$data" "$out"
fi

# Written aside first, so that a generator that fails leaves no fixture half written.
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
generate "$tmp" || exit 1
mkdir -p "$out" && cp -R "$tmp"/. "$out"/
