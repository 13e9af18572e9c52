#!/usr/bin/env bash
# Downloads one pinned npm package tarball, checks its integrity hash and
# unpacks it into DEST. Usage: npm-fetch.sh NAME@VERSION SHA512-INTEGRITY DEST
set -euo pipefail
spec=$1 integrity=$2 dest=$3
if [[ -f "$dest/.integrity" && "$(cat "$dest/.integrity")" == "$integrity" ]]; then
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$spec" >/dev/null)
tgz=$(ls "$work"/*.tgz)
actual="sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)"
if [[ "$actual" != "$integrity" ]]; then
  echo "npm-fetch: integrity mismatch for $spec" >&2
  echo "  expected $integrity" >&2
  echo "  got      $actual" >&2
  exit 1
fi
rm -rf "$dest"
mkdir -p "$dest"
tar xzf "$tgz" -C "$dest"
echo "$integrity" >"$dest/.integrity"
