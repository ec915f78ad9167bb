#!/usr/bin/env bash
# Builds the web page into web/dist when it is missing or its sources changed since it was built,
# installing the page's packages first when package-lock.json changed. Fails when npm is missing
# (scripts/setup.sh installs it) or when the page needs building in a clone the user cannot write.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/web"
if ! command -v npm >/dev/null; then
  echo "web: npm not found: run bash scripts/setup.sh as root to install it" >&2
  exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
run() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
}
# The page's packages and the built page live in the clone and belong to its owner: another
# user of the same clone uses them as they are, and cannot rebuild them.
writable() {
  local p
  for p in "$@"; do
    if [ -e "$p" ] && [ ! -w "$p" ]; then
      echo "web: web/$1 is out of date, and $(id -un) cannot write $root/web/$p (it belongs to $(stat -c %U "$p")):" \
        "let its owner run bash scripts/web.sh, or work in a clone of your own" >&2
      exit 1
    fi
  done
}

lock=$(sha1sum package-lock.json | cut -c1-40)
if [ "$(cat node_modules/.velmarin-lock 2>/dev/null)" != "$lock" ]; then
  writable node_modules .
  echo "web: installing the page's packages" >&2
  run npm ci --no-audit --no-fund
  echo "$lock" > node_modules/.velmarin-lock
fi

# The build settings (web/README.md) are part of what the page is made from.
sources=$({
  sha1sum package.json package-lock.json webpack.config.cjs
  find src public -type f -print0 | sort -z | xargs -0 sha1sum
} | sha1sum | cut -c1-40)
if [ "$(cat dist/.sources 2>/dev/null)" != "$sources" ]; then
  writable dist .
  echo "web: building the page" >&2
  run npm run build
  echo "$sources" > dist/.sources
fi
