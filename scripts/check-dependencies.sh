#!/usr/bin/env bash
# Fails when an include points the wrong way. The rules:
#  1. core/ includes nothing from features/ or the application root (app/,
#     where the composition root wires the features together); features
#     include nothing from app/.
#  2. Code without widgets (core/ but theme and presentation; every feature's
#     domain and data) includes no presentation, no theme and no Qt Widgets.
#  3. A feature includes another feature's presentation only from the
#     navigation shell (features/home).
#  4. Features do not depend on each other in a cycle.
# Usage: scripts/check-dependencies.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/../src}"
fail=0
report() { echo "dependency rule: $*" >&2; fail=1; }

includes() { # file -> "file<TAB>included path" for each project or Qt Widgets include
  grep -HnoE '^\s*#\s*include\s*[<"][^">]+[">]' "$@" 2>/dev/null \
    | sed -E 's/^([^:]+):([0-9]+):\s*#\s*include\s*[<"]([^">]+)[">]$/\1:\2\t\3/'
}

mapfile -t all < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort)

for f in "${all[@]}"; do
  while IFS=$'\t' read -r where inc; do
    case "$f" in
      core/*)
        case "$inc" in
          features/*|app/*) report "$where includes $inc (core must not know features)" ;;
        esac ;;
      features/*)
        case "$inc" in
          app/*) report "$where includes $inc (features must not know the application root)" ;;
        esac ;;
    esac
    widgetless=0
    case "$f" in
      core/theme/*|core/presentation/*) ;;
      core/*|features/*/domain/*|features/*/data/*) widgetless=1 ;;
    esac
    if ((widgetless)); then
      case "$inc" in
        */presentation/*|core/theme/*|QWidget|QtWidgets|QtWidgets/*|QApplication|QLabel|QPushButton)
          report "$where includes $inc (no widgets below presentation)" ;;
      esac
    fi
    case "$f" in
      features/*)
        own="${f#features/}"; own="${own%%/*}"
        case "$inc" in
          features/*/presentation/*)
            other="${inc#features/}"; other="${other%%/*}"
            if [[ "$other" != "$own" && "$own" != home ]]; then
              report "$where includes $inc (only the navigation shell shows another feature's screens)"
            fi ;;
        esac ;;
    esac
  done < <(includes "$f")
done

# Feature graph: tsort names the features on a cycle.
edges=$(for f in "${all[@]}"; do
  [[ "$f" == features/* ]] || continue
  own="${f#features/}"; own="${own%%/*}"
  includes "$f" | cut -f2 | { grep -E '^features/' || true; } | while read -r inc; do
    other="${inc#features/}"; other="${other%%/*}"
    [[ "$other" != "$own" ]] && echo "$own $other"
  done
done | sort -u)
if [[ -n "$edges" ]] && ! cycle=$(tsort <<<"$edges" 2>&1 >/dev/null) || [[ -n "${cycle:-}" ]]; then
  report "features depend on each other in a cycle: $(tr '\n' ' ' <<<"$cycle")"
fi

if ((fail)); then
  exit 1
fi
echo "dependency rules hold"
