#!/usr/bin/env bash
# Formats every C++ source of the project with .clang-format (clang-format
# 14, Debian's), or with --check only says which files it would change and
# exits 1 when there is any.
#   scripts/format.sh           format in place
#   scripts/format.sh --check   change nothing; list the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
[[ "${1:-}" == "--check" ]] && check=1
fmt=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z "$fmt" ]]; then
  echo "format: clang-format is not installed (Debian: clang-format-14)" >&2
  exit 2
fi
mapfile -d '' files < <(git ls-files -z -- '*.cc' '*.h' '*.h.in')
if [[ $check -eq 0 ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$fmt" -i --style=file
  exit 0
fi
differ=()
for f in "${files[@]}"; do
  if ! "$fmt" --style=file "$f" | cmp -s - "$f"; then differ+=("$f"); fi
done
if [[ ${#differ[@]} -gt 0 ]]; then
  echo "These files are not formatted as .clang-format says (scripts/format.sh fixes them):" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "format: all ${#files[@]} C++ files as .clang-format says"
