#!/usr/bin/env bash
# scripts/run-app BUILD [ARGS...]: the application gets ARGS and never the build folder
# (it took that for a file to open).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/build/bin"
cat > "$scratch/build/bin/larkspen" <<'APP'
#!/usr/bin/env bash
printf '%s\n' "$#" "$@" > "$ARGS_OUT"
APP
chmod +x "$scratch/build/bin/larkspen"
check() {
  local expected="$1"; shift
  ARGS_OUT="$scratch/args" LARKSPEN_NO_DESKTOP_ENTRY=1 QT_QPA_PLATFORM=offscreen LARKSPEN_CLOUD_BASE=none \
    bash "$root/scripts/run-app" "$@" > /dev/null 2>&1
  local got
  got="$(tr '\n' ' ' < "$scratch/args")"
  if [ "$got" != "$expected" ]; then
    echo "run-app $*: the application got '$got', expected '$expected'" >&2
    exit 1
  fi
}
check "0 " "$scratch/build"
check "2 a.jpg clip.mp4 " "$scratch/build" a.jpg clip.mp4
echo "run-app arguments: ok"
