#!/usr/bin/env bash
# Lays out the vendor's signed package repositories from the packages of a release, ready to be
# copied as they are to the address the packages were built with (INVENTORY_REPOSITORY_URL):
#
#   <output>/deb/   an APT repository (reprepro): suite "stable", component "main", its Release
#                   files signed (InRelease, Release.gpg)
#   <output>/rpm/   a dnf repository (createrepo_c): each RPM signed (rpmsign), and the metadata
#                   (repodata/repomd.xml.asc)
#   <output>/marbeck-inventory.asc   the public key, for anyone who wants to check by hand
#
#   packaging/linux/publish_repository.sh [--key <fingerprint>] <output> <package> ...
#
# The packages: the program's .deb, the APT source package and the RPM, as the build makes them
# in build/linux/packages. The key is the secret key in gpg's keyring ($GNUPGHOME, else ~/.gnupg),
# by default the first one there; gpg asks for its passphrase if it has one. The output folder is
# made afresh: publish it whole (rsync --delete), so that it holds exactly this release.
set -euo pipefail
name=marbeck-inventory
# As the packages name them (packaging/linux/repository.cmake).
suite=stable
component=main
architecture=amd64

usage() { echo "usage: $0 [--key <fingerprint>] <output folder> <package.deb|package.rpm> ..." >&2; exit 2; }
key=""
if [ "${1:-}" = "--key" ]; then
  [ $# -ge 2 ] || usage
  key=$2
  shift 2
fi
[ $# -ge 2 ] || usage
output=$1
shift
for tool in gpg gpgv reprepro createrepo_c rpmsign; do
  command -v "$tool" >/dev/null || { echo "publish_repository: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
done

debs=()
rpms=()
for package in "$@"; do
  [ -f "$package" ] || { echo "publish_repository: no package at $package" >&2; exit 2; }
  case "$package" in
    *.deb) debs+=("$(realpath "$package")") ;;
    *.rpm) rpms+=("$(realpath "$package")") ;;
    *) echo "publish_repository: neither a .deb nor an RPM: $package" >&2; exit 2 ;;
  esac
done

# The signing key by its full fingerprint: reprepro, rpmsign and gpg all name the same one.
fingerprint=$(gpg --batch --with-colons --list-secret-keys ${key:+"$key"} 2>/dev/null \
  | awk -F: '$1 == "sec" { want = 1 } $1 == "fpr" && want { print $10; exit }' || true)
[ -n "$fingerprint" ] || { echo "publish_repository: no secret key ${key:-at all} in gpg's keyring" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$output"
mkdir -p "$output/deb" "$output/rpm"
output=$(realpath "$output")
gpg --batch --armor --export "$fingerprint" >"$output/$name.asc"
gpg --batch --export "$fingerprint" >"$work/key.gpg"

if [ ${#debs[@]} -gt 0 ]; then
  # reprepro's configuration and database stay out of what is published.
  mkdir -p "$work/conf"
  cat >"$work/conf/distributions" <<EOF
Origin: $name
Label: $name
Suite: $suite
Codename: $suite
Architectures: $architecture
Components: $component
Description: The vendor's repository of $name
SignWith: $fingerprint
EOF
  for deb in "${debs[@]}"; do
    reprepro --silent --basedir "$work" --outdir "$output/deb" includedeb "$suite" "$deb"
  done
  # What apt will check, checked once here.
  gpgv --keyring "$work/key.gpg" "$output/deb/dists/$suite/InRelease" 2>/dev/null \
    || { echo "publish_repository: the APT repository's signature does not verify" >&2; exit 1; }
fi

if [ ${#rpms[@]} -gt 0 ]; then
  cp "${rpms[@]}" "$output/rpm/"
  # rpmsign hands gpg the terminal for a passphrase prompt; without one there is none to hand.
  [ -t 0 ] && export GPG_TTY="${GPG_TTY:-$(tty)}" || export GPG_TTY="${GPG_TTY:-}"
  rpmsign --define "__gpg $(command -v gpg)" --define "_gpg_name $fingerprint" --addsign "$output"/rpm/*.rpm >/dev/null
  createrepo_c --quiet "$output/rpm"
  gpg --batch --yes --local-user "$fingerprint" --armor --detach-sign \
    --output "$output/rpm/repodata/repomd.xml.asc" "$output/rpm/repodata/repomd.xml"
fi
echo "publish_repository: $output signed with $fingerprint"
