#!/usr/bin/env bash
# Installs the .deb with apt into minimal chroots of Debian releases, as a new user of each would,
# and runs the program there under Xvfb with the back-end the package carries: it must show its
# window with the page (Chinese text in a font the package pulled in) and end cleanly when the
# window is closed. Then the font is taken away and the program run again, for a screenshot to
# compare: the text must look different (empty boxes) without it.
#
#   sudo tests/packaging/chroot_check.sh [path/to/marbeck-inventory_*.deb] [release ...]
#
# Releases default to "bookworm trixie" (Debian 12 and 13). Root is needed (debootstrap, chroot,
# mounts). Not part of ./test: it downloads whole systems from the Debian archive. The chroots are
# made once in $CHROOT_DIR (default /var/tmp/marbeck-chroots) and copied afresh for every run;
# screenshots, logs and the verdict go to $OUT_DIR (default build/chroot-check). The program's
# port is the tests' one, so its runs hold /tmp/port8188.lock as they do.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
project="$(cd "$here/../.." && pwd)"
. "$here/chroot_common.sh"

deb="${1:-$project/build/linux/packages/marbeck-inventory_2.0.1_amd64.deb}"
shift || true
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
chroots="${CHROOT_DIR:-/var/tmp/marbeck-chroots}"
out="${OUT_DIR:-$project/build/chroot-check}"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
x11_window="${X11_WINDOW:-$project/build/linux/tests/e2e/x11_window}"
title="苒垣智能 · 进销存管理系统"
fonts=(fonts-noto-cjk fonts-wqy-microhei fonts-wqy-zenhei)

[ "$(id -u)" -eq 0 ] || { echo "chroot_check: run it as root" >&2; exit 2; }
[ -f "$deb" ] || { echo "chroot_check: no package at $deb (make it with --target package)" >&2; exit 2; }
for tool in debootstrap Xvfb import identify compare flock; do
  command -v "$tool" >/dev/null || { echo "chroot_check: $tool is missing" >&2; exit 2; }
done
[ -x "$x11_window" ] || { echo "chroot_check: no x11_window tool at $x11_window (build the Linux build)" >&2; exit 2; }
mkdir -p "$chroots" "$out"

# What this script started and mounted, undone on every way out.
mounts=()
pids=()
cleanup() {
  local pid i
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -R "${mounts[i]}" 2>/dev/null || umount -lR "${mounts[i]}" || true; done
  mounts=()
}
trap cleanup EXIT

# Runs the installed program on display $2 in chroot $1 and saves a screenshot to $3; the log to
# $3.log. The chroot has no session bus: NO_AT_BRIDGE keeps the accessibility bridge from warning
# that it finds none. Fails unless the window appears, the page loads and a close ends the program with 0.
run_program() {
  local root=$1 display=$2 shot=$3 log=$3.log program status window
  (
    flock 9
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      DISPLAY=":$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 marbeck-inventory >"$log" 2>&1 &
    program=$!
    local deadline=$((SECONDS + 60))
    until grep -q "✅ 窗口创建完成" "$log"; do
      if ! kill -0 "$program" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
        echo "chroot_check: the window was not shown" >&2
        kill "$program" 2>/dev/null || true
        cat "$log" >&2
        exit 1
      fi
      sleep 0.5
    done
    window=$(DISPLAY=":$display" "$x11_window" find "$title" 10000)
    # The page is drawn once the screen holds more than the window's blank and the background
    # (the engine's first start in a fresh system takes a while); then a moment for the rest.
    deadline=$((SECONDS + 60))
    until [ "$(DISPLAY=":$display" import -window root png:- | identify -format %k -)" -gt 100 ]; do
      if [ $SECONDS -ge $deadline ]; then
        echo "chroot_check: the page was not drawn" >&2
        kill "$program"
        exit 1
      fi
      sleep 1
    done
    sleep 2
    DISPLAY=":$display" import -window root "$shot"
    DISPLAY=":$display" "$x11_window" close "$window"
    deadline=$((SECONDS + 30))
    while kill -0 "$program" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    if kill -0 "$program" 2>/dev/null; then
      echo "chroot_check: the program did not end after its window was closed" >&2
      kill "$program"
      exit 1
    fi
    status=0
    wait "$program" || status=$?
    [ "$status" -eq 0 ] || { echo "chroot_check: the program ended with $status" >&2; cat "$log" >&2; exit 1; }
  ) 9>/tmp/port8188.lock
}

verdicts=()
for release in "${releases[@]}"; do
  fresh_chroot "$release" run
  for folder in /proc /sys /dev /tmp/.X11-unix; do bind "$folder" "$root"; done
  cp "$deb" "$root/tmp/"

  echo "chroot_check: $release: apt install ./$(basename "$deb")"
  chroot "$root" apt-get update -qq >"$out/$release-apt.log" 2>&1
  # Without recommends: what the package depends on must be enough.
  chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "/tmp/$(basename "$deb")" >>"$out/$release-apt.log" 2>&1 \
    || { echo "chroot_check: $release: the package did not install" >&2; tail -20 "$out/$release-apt.log" >&2; exit 1; }
  font=""
  for candidate in "${fonts[@]}"; do
    if chroot "$root" dpkg-query -W -f='${Status}' "$candidate" 2>/dev/null | grep -q "install ok installed"; then
      font=$candidate
      break
    fi
  done
  [ -n "$font" ] || { echo "chroot_check: $release: no Chinese font was installed" >&2; exit 1; }

  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$out/$release-display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$out/$release-display" ] && break; sleep 0.1; done
  display=$(head -n1 "$out/$release-display")
  [ -n "$display" ] || { echo "chroot_check: Xvfb did not start" >&2; exit 1; }

  echo "chroot_check: $release: running it with $font"
  run_program "$root" "$display" "$out/$release-with-font.png"
  chroot "$root" dpkg --remove --force-depends "$font" >>"$out/$release-apt.log" 2>&1
  echo "chroot_check: $release: running it without $font"
  run_program "$root" "$display" "$out/$release-without-font.png"
  different=$(compare -metric AE "$out/$release-with-font.png" "$out/$release-without-font.png" null: 2>&1 || true)
  different=${different%% *}
  cleanup
  rm -rf "$root"

  # The page is the same but for its clock: without the font, its Chinese text turns into boxes.
  if [ "${different%.*}" -lt 2000 ]; then
    echo "chroot_check: $release: the screenshots with and without $font differ in only $different pixels" >&2
    exit 1
  fi
  verdicts+=("$release: installed with apt, ran and closed cleanly with $font; $different pixels differ without it")
done

printf 'chroot_check: %s\n' "${verdicts[@]}" | tee "$out/verdict.txt"
echo "chroot_check: screenshots in $out"
