#!/usr/bin/env bash
# Reads built ELF binaries (native, armhf or arm64) and fails unless each one
# carries the hardening that the build asks for:
#   PIE        an ELF of type DYN with a program interpreter
#   stack      calls __stack_chk_fail (-fstack-protector-strong)
#   fortify    calls a fortified libc function, __*_chk (_FORTIFY_SOURCE=2)
#   relro      a GNU_RELRO segment
#   bindnow    BIND_NOW in its dynamic section (full RELRO, -z now)
#
#   bash scripts/hardening-check.sh BINARY...
# readelf (binutils) reads every architecture's ELF files.
set -euo pipefail

(($#)) || { echo "usage: $0 BINARY..." >&2; exit 2; }
command -v readelf >/dev/null || { echo "hardening-check: readelf not found (binutils)" >&2; exit 2; }

failed=0
for binary in "$@"; do
  if [[ ! -f $binary ]]; then
    echo "hardening-check: $binary: no such file" >&2
    failed=1
    continue
  fi
  header=$(readelf -h "$binary")
  segments=$(readelf -lW "$binary")
  dynamic=$(readelf -dW "$binary")
  symbols=$(readelf --dyn-syms -W "$binary")
  missing=()
  grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" && grep -q 'INTERP' <<<"$segments" || missing+=(PIE)
  grep -q '__stack_chk_fail' <<<"$symbols" || missing+=(stack)
  grep -Eq '__[a-z_]+_chk(@|[[:space:]]|$)' <<<"$symbols" || missing+=(fortify)
  grep -q 'GNU_RELRO' <<<"$segments" || missing+=(relro)
  grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || missing+=(bindnow)
  if ((${#missing[@]})); then
    echo "hardening-check: $binary: missing ${missing[*]}" >&2
    failed=1
  else
    echo "hardening-check: $binary: PIE, stack protector, fortify, full RELRO"
  fi
done
exit "$failed"
