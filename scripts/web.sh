#!/usr/bin/env bash
# Builds the web page into web/dist when it is missing or its sources changed since it was built,
# installing the page's packages first when package-lock.json changed. Without npm it leaves
# web/dist as it is: the program then embeds what is there, or a placeholder page.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/web"
if ! command -v npm >/dev/null; then
  echo "web: npm not found; the program embeds web/dist as it is" >&2
  exit 0
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
run() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
}

lock=$(sha1sum package-lock.json | cut -c1-40)
if [ "$(cat node_modules/.velmarin-lock 2>/dev/null)" != "$lock" ]; then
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
  echo "web: building the page" >&2
  run npm run build
  echo "$sources" > dist/.sources
fi
