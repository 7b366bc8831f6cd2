#!/usr/bin/env bash
# Updates the program with apt from a signed repository in minimal chroots of Debian releases, as
# a user's machine gets it: the older release and the APT source package installed from files,
# then `apt-get update && apt-get install marbeck-inventory` must bring the newer one from the
# repository. Then the repository is replaced by one signed with another key that offers a newer
# release: apt must refuse it, keep the vendor's index and install nothing of it, and a machine that
# never saw the vendor's index must fail its update.
#
#   sudo tests/packaging/chroot_repository_check.sh [release ...]
#
# Releases default to "bookworm trixie" (Debian 12 and 13). Root is needed (debootstrap, chroot,
# mounts). Not part of ./test: it downloads whole systems and the program's libraries from the
# Debian archive. It makes two throw-away keys, the packages with the repository at
# file:///srv/marbeck-repository (make_apt_source.cmake, and cpack from the Linux build, which
# must be built), the "older" release by giving a copy of the .deb a lower version, and the
# repositories with publish_repository.sh. The chroots are shared with chroot_check.sh
# ($CHROOT_DIR, default /var/tmp/marbeck-chroots); logs go to $OUT_DIR (default
# build/chroot-repository-check).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
project="$(cd "$here/../.." && pwd)"
. "$here/chroot_common.sh"
build="${BUILD_DIR:-$project/build/linux}"
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
chroots="${CHROOT_DIR:-/var/tmp/marbeck-chroots}"
out="${OUT_DIR:-$project/build/chroot-repository-check}"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
address=file:///srv/marbeck-repository
older=2.0.0
forged=2.0.2

[ "$(id -u)" -eq 0 ] || { echo "chroot_repository_check: run it as root" >&2; exit 2; }
for tool in debootstrap gpg gpgconf dpkg-deb cpack cmake reprepro createrepo_c rpmsign; do
  command -v "$tool" >/dev/null || { echo "chroot_repository_check: $tool is missing" >&2; exit 2; }
done
[ -f "$build/CPackConfig.cmake" ] || { echo "chroot_repository_check: no Linux build at $build" >&2; exit 2; }
mkdir -p "$chroots"
rm -rf "$out"
mkdir -p "$out"

work=$(mktemp -d)
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -R "${mounts[i]}" 2>/dev/null || umount -lR "${mounts[i]}" || true; done
  mounts=()
  for home in "$work"/gnupg-*; do [ -d "$home" ] && gpgconf --homedir "$home" --kill all 2>/dev/null || true; done
}
trap 'cleanup; rm -rf "$work"' EXIT

# The keys, the packages and the two repositories.
for who in vendor stranger; do
  mkdir -m 700 "$work/gnupg-$who"
  GNUPGHOME="$work/gnupg-$who" gpg --batch --quiet --passphrase '' --quick-generate-key "$who <$who@example.com>" rsa3072 sign never
  GNUPGHOME="$work/gnupg-$who" gpg --batch --armor --export >"$work/$who.asc"
done
packages="$work/packages"
cmake "-DURL=$address" "-DKEY=$work/vendor.asc" "-DSETTINGS=$build/packaging/linux/apt_source_settings.cmake" \
  "-DOUT=$packages" -P "$project/packaging/linux/make_apt_source.cmake" >"$out/packages.log"
(cd "$build" && cpack --config CPackConfig.cmake -G DEB -D "CPACK_INVENTORY_REPOSITORY_URL=$address" \
  -D "CPACK_INVENTORY_REPOSITORY_KEY=$work/vendor.asc" -D "CPACK_PACKAGE_DIRECTORY=$packages") >>"$out/packages.log"
apt_source=$(ls "$packages"/marbeck-inventory-apt-source_*_all.deb)
program=$(ls "$packages"/marbeck-inventory_*_amd64.deb)
version=$(dpkg-deb --field "$program" Version)
# A copy of the .deb under another version, nothing else changed.
repack() {
  rm -rf "$work/tree"
  dpkg-deb -R "$program" "$work/tree"
  sed -i "s/^Version: .*/Version: $1/" "$work/tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$work/tree" "$work/marbeck-inventory_$1_amd64.deb" >/dev/null
}
repack "$older"
repack "$forged"
GNUPGHOME="$work/gnupg-vendor" "$project/packaging/linux/publish_repository.sh" "$work/repo-vendor" \
  "$apt_source" "$program" >>"$out/packages.log"
GNUPGHOME="$work/gnupg-stranger" "$project/packaging/linux/publish_repository.sh" "$work/repo-stranger" \
  "$apt_source" "$work/marbeck-inventory_${forged}_amd64.deb" >>"$out/packages.log"

verdicts=()
for release in "${releases[@]}"; do
  fresh_chroot "$release" repository
  for folder in /proc /sys /dev; do bind "$folder" "$root"; done
  log="$out/$release-apt.log"
  cp "$work/marbeck-inventory_${older}_amd64.deb" "$apt_source" "$root/tmp/"
  cp -a "$work/repo-vendor" "$root/srv/marbeck-repository"

  echo "chroot_repository_check: $release: installing $older and the APT source from files"
  chroot "$root" apt-get update -qq >"$log" 2>&1
  chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "/tmp/marbeck-inventory_${older}_amd64.deb" "/tmp/$(basename "$apt_source")" >>"$log" 2>&1 \
    || { echo "chroot_repository_check: $release: the older release did not install" >&2; tail -20 "$log" >&2; exit 1; }
  installed=$(chroot "$root" dpkg-query -W -f='${Version}' marbeck-inventory)
  [ "$installed" = "$older" ] || { echo "chroot_repository_check: $release: $installed installed, not $older" >&2; exit 1; }

  echo "chroot_repository_check: $release: apt-get update && apt-get install marbeck-inventory"
  chroot "$root" apt-get update >>"$log" 2>&1 \
    || { echo "chroot_repository_check: $release: apt-get update failed" >&2; tail -20 "$log" >&2; exit 1; }
  chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends marbeck-inventory >>"$log" 2>&1 \
    || { echo "chroot_repository_check: $release: the update did not install" >&2; tail -20 "$log" >&2; exit 1; }
  installed=$(chroot "$root" dpkg-query -W -f='${Version}' marbeck-inventory)
  [ "$installed" = "$version" ] || { echo "chroot_repository_check: $release: $installed after the update, not $version" >&2; exit 1; }

  echo "chroot_repository_check: $release: the repository replaced by another key's, offering $forged"
  rm -rf "$root/srv/marbeck-repository"
  cp -a "$work/repo-stranger" "$root/srv/marbeck-repository"
  stranger_log="$out/$release-stranger.log"
  chroot "$root" apt-get update >"$stranger_log" 2>&1 || true
  chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends marbeck-inventory >>"$stranger_log" 2>&1 || true
  installed=$(chroot "$root" dpkg-query -W -f='${Version}' marbeck-inventory)
  # gpgv (Debian 12) says NO_PUBKEY, sqv (Debian 13) "Missing key".
  if ! grep -Eq "NO_PUBKEY|Missing key" "$stranger_log" || [ "$installed" != "$version" ]; then
    echo "chroot_repository_check: $release: apt took the repository signed with another key ($installed installed)" >&2
    cat "$stranger_log" >&2
    exit 1
  fi
  # A machine that never had the vendor's index: the update itself fails.
  rm -f "$root"/var/lib/apt/lists/*marbeck-repository*
  refused=0
  chroot "$root" apt-get update >>"$stranger_log" 2>&1 || refused=$?
  if [ "$refused" -eq 0 ] || ! grep -q "is not signed" "$stranger_log"; then
    echo "chroot_repository_check: $release: apt's update did not fail on the repository signed with another key" >&2
    cat "$stranger_log" >&2
    exit 1
  fi
  cleanup
  rm -rf "$root"
  verdicts+=("$release: $older upgraded to $version by apt from the signed repository; another key's repository offering $forged refused ($(grep -m1 -Eo '(NO_PUBKEY|Missing key) [0-9A-F]*' "$out/$release-stranger.log"): $version kept, and a fresh update failed)")
done

printf 'chroot_repository_check: %s\n' "${verdicts[@]}" | tee "$out/verdict.txt"
