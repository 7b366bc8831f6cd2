#!/usr/bin/env bash
# Runs the README's ./test of a fresh clone of this repository's main branch in a minimal chroot of
# a Debian release, as on a fresh machine of that release: the set-up (scripts/setup, with the
# network), then the whole test command in a network namespace of its own, so that its port 8188
# and its displays are private and other test runs on this machine go on undisturbed.
#
#   sudo tests/packaging/chroot_test.sh [release]      # default: trixie (Debian 13)
#
# Root is needed (debootstrap, chroot, mounts, unshare). Not part of ./test: it downloads a whole
# system and builds everything again (an hour or more on two cores). The chroot is made once in
# $CHROOT_DIR (default /var/tmp/marbeck-test-chroots/<release>) and kept; the output goes to the
# terminal, the exit status is ./test's.
set -euo pipefail
project="$(cd "$(dirname "$0")/../.." && pwd)"
release="${1:-trixie}"
root="${CHROOT_DIR:-/var/tmp/marbeck-test-chroots}/$release"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

[ "$(id -u)" -eq 0 ] || { echo "chroot_test: run it as root" >&2; exit 2; }
for tool in debootstrap unshare ip git; do
  command -v "$tool" >/dev/null || { echo "chroot_test: $tool is missing" >&2; exit 2; }
done

[ -x "$root/bin/bash" ] || debootstrap --variant=minbase "$release" "$root" "$mirror"

mounts=()
undo() { for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done; }
trap undo EXIT
for m in proc sys dev dev/pts dev/shm; do
  mountpoint -q "$root/$m" || { mount --bind "/$m" "$root/$m"; mounts+=("$root/$m"); }
done
cp /etc/resolv.conf "$root/etc/resolv.conf"

rm -rf "$root/src"
git clone -q --branch main "$project" "$root/src"
chroot "$root" bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ca-certificates >/dev/null && cd /src && scripts/setup'
unshare -n bash -c "ip link set lo up && chroot '$root' bash -c 'cd /src && ./test'"
