#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Tavro need,
# asking apt only when one of them is missing.
#
# Another package manager at work (an unattended upgrade, a second install)
# holds apt's locks; apt-get then ends at once with exit code 100. This
# script waits for such a lock instead: apt-get itself waits up to
# TAVRO_APT_LOCK_WAIT seconds (default 120) for dpkg's lock, and a run that
# still fails on a lock (the package lists' lock has no such wait) is tried
# again after TAVRO_APT_LOCK_PAUSE seconds (default 30), TAVRO_APT_LOCK_TRIES
# times in all (default 10). A lock still held after that, or any other
# failure, ends the script with apt-get's exit code and a message saying which.
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
          libxml2-utils gdal-bin valgrind python3 giflib-tools imagemagick)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
lock_wait="${TAVRO_APT_LOCK_WAIT:-120}"
lock_pause="${TAVRO_APT_LOCK_PAUSE:-30}"
lock_tries="${TAVRO_APT_LOCK_TRIES:-10}"

# apt_get ARGS...: apt-get ARGS, tried again while another process holds a
# lock of apt or dpkg.
apt_get() {
  local log status attempt
  log="$(mktemp)"
  for ((attempt = 1; attempt <= lock_tries; attempt++)); do
    status=0
    $SUDO apt-get -o "DPkg::Lock::Timeout=$lock_wait" "$@" </dev/null 2>&1 | tee "$log" ||
      status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ]; then
      rm -f "$log"
      return 0
    fi
    if ! grep -qE "Could not get lock|Unable to acquire|Unable to lock" "$log"; then
      rm -f "$log"
      echo "install-deps.sh: 'apt-get $1' failed with exit code $status (see its messages above)" >&2
      return "$status"
    fi
    if [ "$attempt" -lt "$lock_tries" ]; then
      echo "install-deps.sh: another package manager holds apt's lock (try $attempt of" \
           "$lock_tries); trying 'apt-get $1' again in $lock_pause s" >&2
      sleep "$lock_pause"
    fi
  done
  rm -f "$log"
  echo "install-deps.sh: apt's lock was still held after $lock_tries tries of 'apt-get $1'" \
       "(exit code $status): nothing was installed. Wait for the other package manager" \
       "to finish (ps -C apt,apt-get,dpkg,unattended-upgr) and run this script again." >&2
  return "$status"
}

apt_get update
apt_get install -y --no-install-recommends "${missing[@]}"
