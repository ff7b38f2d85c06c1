#!/bin/sh
# Usage: silent_check.sh [--except REGEX] COMMAND [ARG]...
# Runs a checker and fails when it fails or says anything at all (apart from
# lines matching REGEX, such as its word of success): some checkers only
# warn or hint, and exit 0 while they do.
except='^$'
if [ "$1" = --except ]; then
  except=$2
  shift 2
fi
output=$("$@" 2>&1)
status=$?
if [ -n "$output" ]; then printf '%s\n' "$output"; fi
if [ "$status" -ne 0 ]; then exit "$status"; fi
! printf '%s\n' "$output" | grep -Evq -e "$except"
