# Sourced by the chroot checks: a fresh copy of a minimal Debian release to work in, and host
# folders bound into it. The caller sets $chroots (where the minimal systems are kept), $mirror,
# $out (logs) and an array `mounts`, which its own clean-up unmounts in reverse order.

bind() {  # bind <host path> <chroot> : the host's folder at the same place inside
  mkdir -p "$2$1"
  mount --rbind "$1" "$2$1"
  mount --make-rslave "$2$1"
  mounts+=("$2$1")
}

# fresh_chroot <release> <use>: sets $root to $chroots/<release>.<use>, a fresh copy of the
# minimal system of <release> (made once with debootstrap and kept), with the host's resolver.
# (Not a command substitution: a failing step must stop the caller, which runs under `set -e`.)
fresh_chroot() {
  local release=$1 pristine="$chroots/$1"
  root="$chroots/$1.$2"
  if [ ! -f "$pristine/.bootstrapped" ]; then
    echo "$(basename "$0" .sh): making a minimal $release in $pristine"
    rm -rf "$pristine"
    debootstrap --variant=minbase "$release" "$pristine" "$mirror" >"$out/$release-debootstrap.log"
    touch "$pristine/.bootstrapped"
  fi
  rm -rf "$root"
  cp -a "$pristine" "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}
