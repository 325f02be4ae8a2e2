#!/usr/bin/env bash
# Tries the README's two commands as a new user would: in a minimal Debian root made with
# debootstrap, holding only g++, cmake, make, python3, git and Debian's googletest sources, it
# runs the first command with the example's answers (it must print the example's Pearson line)
# and then the test command (which installs what it needs there). The root gets the committed
# tree (HEAD), not the working files. Needs root and some minutes; not part of CI.
#
# Usage: sudo scripts/check-new-machine.sh
# The root is made in a new folder under /var/tmp and removed at the end, after every mount in it
# is undone; the logs stay in the folder named at the start.
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD

if ((EUID != 0)); then
  echo "check-new-machine: needs root (debootstrap, chroot, mounts): sudo $0" >&2
  exit 1
fi

readonly packages=g++,cmake,make,python3,git,googletest
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:?no codename in /etc/os-release}")

# The archive apt is configured with: the first enabled 'deb' source of this release's suite, from
# one-line lists or deb822 .sources files.
configured_archive() {
  local lists=() sources=()
  [[ -f /etc/apt/sources.list ]] && lists+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list; do [[ -f $f ]] && lists+=("$f"); done
  for f in /etc/apt/sources.list.d/*.sources; do [[ -f $f ]] && sources+=("$f"); done
  {
    ((${#lists[@]})) && awk -v suite="$suite" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) print $i
      }' "${lists[@]}"
    ((${#sources[@]})) && awk -v suite="$suite" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no" && (" " suites " ") ~ (" " suite " "))
          { split(uris, u, " "); print u[1] }
        types = uris = suites = ""; enabled = "yes"
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      {
        field = tolower($0); sub(/:.*/, "", field)
        value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        if (field == "types") types = value
        else if (field == "uris") uris = value
        else if (field == "suites") suites = value
        else if (field == "enabled") enabled = value
      }
      END { flush() }' "${sources[@]}"
  } | head -n 1
}

archive=$(configured_archive || true)
if [[ -z $archive ]]; then
  echo "check-new-machine: no 'deb' source for $suite in the apt sources of this machine" >&2
  exit 1
fi

if ! command -v debootstrap >/dev/null; then
  echo "check-new-machine: installing debootstrap"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends debootstrap
fi

workdir=$(mktemp -d /var/tmp/sacorr-new-machine.XXXXXX)
logs=$workdir.logs
mkdir "$logs"
root=$workdir/root
step=  # the long step running in the background, while the script waits for it
exec 4>&2  # the script's own standard error, for the traps, which may run inside a redirection
echo "check-new-machine: logs in $logs"

mounts_under_workdir() {  # deepest last, as findmnt lists them
  findmnt -rn -o TARGET | awk -v folder="$workdir/" 'index($0, folder) == 1'
}

# Ends what still runs inside the root (after an interruption): asked first, then forced.
stop_processes_in_root() {
  local signal process found
  for signal in TERM KILL; do
    found=0
    for process in /proc/[0-9]*; do
      if [[ $(readlink "$process/root" 2>/dev/null) == "$root" ]]; then
        kill -s "$signal" "${process#/proc/}" 2>/dev/null
        found=1
      fi
    done
    ((found)) || return 0
    sleep 2
  done
}

# On every exit: stops the step still running and what runs in the root, undoes every mount
# under the work folder, deepest first (a lazy unmount detaches a busy one), and removes the
# folder only when nothing is mounted under it any more.
clean_up() {
  local status=$? target
  set +e
  if [[ -n $step ]] && kill -0 "$step" 2>/dev/null; then
    kill -TERM "$step"
    wait "$step"
  fi
  stop_processes_in_root
  mounts_under_workdir | tac | while read -r target; do
    umount "$target" 2>/dev/null || umount -l "$target" ||
      echo "check-new-machine: could not unmount $target" >&4
  done
  if [[ -n $(mounts_under_workdir) ]]; then
    echo "check-new-machine: mounts remain under $workdir; it is left in place" >&4
  else
    rm -rf --one-file-system "$workdir"
  fi
  exit "$status"
}
trap clean_up EXIT
for signal in INT TERM HUP; do
  trap "echo 'check-new-machine: stopped by SIG$signal' >&4; exit 1" "$signal"
done

# in_background INPUT COMMAND...: runs COMMAND with INPUT as its standard input in the
# background and waits for it, so that a signal reaches the traps at once, not after the command.
in_background() {
  local input=$1 status
  shift
  "$@" < "$input" &
  step=$!
  wait "$step" && status=0 || status=$?
  step=
  return "$status"
}

# in_root COMMAND INPUT LOG: runs COMMAND in the project folder of the root, as root, without a
# controlling terminal (the pause then ends a run with status 1 after the results, as in a batch
# job).
in_root() {
  in_background "$2" setsid -w chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${SACORR_JOBS:+SACORR_JOBS=$SACORR_JOBS} \
    /bin/bash -c "cd /root/sacorr && $1" > "$3" 2>&1
}

mount_in_root() {  # mount_in_root TARGET MOUNT-ARGUMENTS...
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
}

echo "check-new-machine: debootstrap $suite from $archive into $root"
in_background /dev/null debootstrap --variant=minbase --include="$packages" "$suite" "$root" \
  "$archive" > "$logs/debootstrap.log" 2>&1 || { tail -n 20 "$logs/debootstrap.log" >&2; exit 1; }

mkdir -p "$root/root/sacorr"
git -C "$source_tree" archive HEAD | tar -x -C "$root/root/sacorr"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The name every installed system gives itself, which debootstrap does not write: the web page's
# test reaches its browser's driver at localhost.
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' > "$root/etc/hosts"

mount_in_root /proc -t proc proc
mount_in_root /dev --bind /dev
mount_in_root /dev/pts --bind /dev/pts
mount_in_root /dev/shm -t tmpfs tmpfs

readme=$root/root/sacorr/README.md
mapfile -t commands < <(grep -m 2 '^    [^ ]' "$readme" | sed 's/^    //')
pearson=$(grep -m 1 '^ Pearson  r =' "$root/root/sacorr/docs/guide.md")

echo "check-new-machine: the first command: ${commands[0]}"
printf '%s\n' "'examples/sites.txt'" 60 0 0 0 0 > "$logs/answers.txt"
in_root "${commands[0]}" "$logs/answers.txt" "$logs/first.log" || true
if ! grep -qxF "$pearson" "$logs/first.log"; then
  echo "check-new-machine: FAILED: the first command did not print '$pearson'" >&2
  tail -n 30 "$logs/first.log" >&2
  exit 1
fi
echo "check-new-machine: it printed '$pearson'"

echo "check-new-machine: the test command: ${commands[1]}"
if ! in_root "${commands[1]}" /dev/null "$logs/test.log"; then
  echo "check-new-machine: FAILED: the test command; its last lines:" >&2
  tail -n 40 "$logs/test.log" >&2
  exit 1
fi
grep -E '^scripts/test.sh: installing|tests passed' "$logs/test.log"
echo "check-new-machine: both README commands passed in a new $suite root"
