#!/usr/bin/env bash
# scripts/run says what each port really is before it starts dorva: run in a copy of the scripts
# with the build and dorva stubbed out, for each way of naming port 2.
set -euo pipefail
source_dir="$1"
sandbox="$(mktemp -d)"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/scripts" "$sandbox/bin" "$sandbox/build/release/host"
cp "$source_dir/scripts/run" "$sandbox/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$sandbox/scripts/deps"
printf '#!/bin/sh\nexit 0\n' >"$sandbox/bin/cmake"
# The stand-in for dorva says what port 2 it was given through the environment.
printf '#!/bin/sh\necho "DORVA_COM2=${DORVA_COM2:-}"\n' >"$sandbox/build/release/host/dorva"
chmod +x "$sandbox/scripts/"* "$sandbox/bin/cmake" "$sandbox/build/release/host/dorva"

failures=0
check() {  # check "ENV" "ARGS" "expected announcement"
  local env="$1" args="$2" expected="$3" said
  # shellcheck disable=SC2086
  said="$(env -u DORVA_COM1 -u DORVA_COM2 $env PATH="$sandbox/bin:$PATH" \
    "$sandbox/scripts/run" $args 2>&1 >/dev/null | grep '^dorva: starting' || true)"
  if [ "$said" != "$expected" ]; then
    echo "scripts/run $args (${env:-no DORVA_COMn}):"
    echo "  said:     $said"
    echo "  expected: $expected"
    failures=$((failures + 1))
  fi
}
default1="port 1: /dev/ttyS0 (dorva's default, opened when first used)"
check "" "" "dorva: starting build/release/host/dorva; $default1; port 2: sim, the simulated filter board (scripts/run's default)"
check "" "loopback" "dorva: starting build/release/host/dorva loopback; $default1; port 2: loopback (command line)"
check "" "--com2 none" "dorva: starting build/release/host/dorva --com2 none; $default1; port 2: none (command line)"
check "" "--log s.log --com1=sim /dev/ttyUSB0" "dorva: starting build/release/host/dorva --log s.log --com1=sim /dev/ttyUSB0; port 1: sim (command line); port 2: /dev/ttyUSB0 (command line)"
check "DORVA_COM2=rfc2217://radio:2217" "" "dorva: starting build/release/host/dorva; $default1; port 2: rfc2217://radio:2217 (DORVA_COM2)"
check "DORVA_COM1=loopback DORVA_COM2=none" "--com2 sim" "dorva: starting build/release/host/dorva --com2 sim; port 1: loopback (DORVA_COM1); port 2: sim (command line)"
# Port 2 that the command line names is not overridden by the script's default.
said="$(env -u DORVA_COM2 PATH="$sandbox/bin:$PATH" "$sandbox/scripts/run" loopback 2>/dev/null)"
[ "$said" = "DORVA_COM2=" ] || { echo "scripts/run loopback set $said"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ]
