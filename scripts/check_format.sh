#!/usr/bin/env bash
# Fails when a tracked C++ file is not formatted as .clang-format says, with
# Debian 12's clang-format 14 (another version formats some lines otherwise).
# `bash scripts/check_format.sh --fix` formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-14
command -v "$format" >/dev/null || { echo "$format is missing: bash scripts/deps.sh installs it" >&2; exit 1; }

if [ "${1:-}" = "--fix" ]; then
  git ls-files -z -- '*.h' '*.cpp' | xargs -0 "$format" -i
  exit 0
fi
findings=$(mktemp)
trap 'rm -f "$findings"' EXIT
if ! git ls-files -z -- '*.h' '*.cpp' | xargs -0 "$format" --dry-run -Werror 2>"$findings"; then
  grep -o '^[^:]*\.\(h\|cpp\)' "$findings" | sort -u | sed 's/^/not formatted: /' >&2
  echo "format them with: bash scripts/check_format.sh --fix" >&2
  exit 1
fi
