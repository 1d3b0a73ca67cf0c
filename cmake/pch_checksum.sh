#!/usr/bin/env bash
# pch_checksum.sh SOURCE_DIR BINARY_DIR <compile command>: the launcher of the precompiled-header
# targets. Runs the compile; for a precompiled header it then writes beside it (<pch>.sum) a
# checksum of what went into it with both folders left out. ccache hashes that file in place of
# the header itself (CCACHE_PCH_EXTSUM), whose bytes name the checkout it was built in, so the
# files that use it hit the cache of a checkout side by side. The header itself is never taken
# from the cache: one made in another checkout would point clang at that checkout's files.
set -uo pipefail
src=$1 bin=$2
shift 2
out= prev= pch=0
for a in "$@"; do
  [ "$prev" = -o ] && out=$a
  [ "$a" = -emit-pch ] && pch=1
  prev=$a
done
((pch)) || exec "$@"
rm -f "$out.sum"
"$@" || exit
# The same command, preprocessing only: the text of every header the precompiled one holds.
pp=() skip=0
for a in "$@"; do
  if ((skip)); then skip=$((skip - 1)); continue; fi
  case $a in
    -o|-MT|-MF) skip=1; continue ;;
    -MD|-c) continue ;;
    -emit-pch) unset 'pp[${#pp[@]}-1]'; continue ;; # and its -Xclang
  esac
  pp+=("$a")
done
{ "$1" --version && printf '%s\n' "$*" && "${pp[@]}" -E -P; } | sed "s|$bin|@B|g; s|$src|@S|g" \
  | sha256sum | cut -d' ' -f1 > "$out.sum.tmp" || exit
mv "$out.sum.tmp" "$out.sum"
