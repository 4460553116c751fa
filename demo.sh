#!/usr/bin/env bash
# Compresses a corpus file with the built Vorn and restores it in a scratch
# folder, showing both runs and checking that the file came back unchanged.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
vorn="$root/build/bin/Vorn"
input="${1:-$root/tests/data/corpus/alice29.txt}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/restored"
cp "$input" "$work/"
name=$(basename "$input")
cd "$work"
"$vorn" e -o6 -m32 "$name"
cd restored
"$vorn" d "../${name%.*}.vrn"
cmp "$name" "../$name"
echo "$name: $(stat -c %s "../$name") bytes -> $(stat -c %s "../${name%.*}.vrn") bytes, restored unchanged"
