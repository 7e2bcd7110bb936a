#!/bin/sh
# tests/bmi2_object.sh OBJECT ENTRY: the object compiled with -mbmi2 must define no function but
# ENTRY that other objects could link to. A shared (weak) function from it could be the copy the
# linker keeps for every caller, and run on a processor without BMI2.
set -eu
object=$1 entry=$2
functions=$(nm -C --defined-only "$object" | awk '$2 ~ /^[TWi]$/ { $1 = ""; $2 = ""; sub(/^ +/, ""); print }')
others=$(printf '%s\n' "$functions" | grep -v -F "$entry(" || true)
if [ -n "$others" ]; then
  printf '%s defines functions besides %s:\n%s\n' "$object" "$entry" "$others" >&2
  exit 1
fi
printf '%s\n' "$functions" | grep -q -F "$entry(" || { echo "$object does not define $entry" >&2; exit 1; }
