#!/usr/bin/env bash
# Installs the Debian packages of scripts/debian-packages.txt that are missing: as root they are
# installed; otherwise the script stops, before anything is built, with the command that installs
# them. `install-missing.sh CALLER [GROUP]`: CALLER names the script that asks, in the messages;
# GROUP, the start of a heading of the list, takes the packages of that group alone.
set -euo pipefail
cd "$(dirname "$0")/.."
caller=$1
group=${2:-}

# The names of the list (or of the group: the lines after its heading, up to an empty line).
listed_packages() {
  if [[ -z $group ]]; then
    sed -e 's/#.*//' scripts/debian-packages.txt
  else
    sed -n "/^# $group/,/^\$/p" scripts/debian-packages.txt | sed -e 's/#.*//'
  fi
}

missing_packages() {
  local package
  listed_packages | while read -r package; do
    [[ -z $package ]] && continue
    dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^ii' || echo "$package"
  done
}

if ! command -v dpkg-query >/dev/null; then
  echo "$caller: no dpkg-query here; the packages of scripts/debian-packages.txt are assumed"
  exit 0
fi
mapfile -t missing < <(missing_packages)
((${#missing[@]})) || exit 0
if ((EUID != 0)); then
  echo "$caller: missing Debian packages: ${missing[*]}" >&2
  echo "Install them, then run $caller again:" >&2
  echo "    sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "$caller: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
