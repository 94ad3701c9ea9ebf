#!/usr/bin/env bash
# Boots the test guest made by scripts/guest-image.sh and runs one task in
# it: a bash script inside a shared folder, which the guest mounts at the
# same path as here. The task's output streams to this terminal through the
# guest's console; its exit status is this script's.
#
# Usage: scripts/guest-run.sh [--keep-changes] <image folder> <shared folder> <task script>
#   --keep-changes  the task's changes to the root image are kept (only the
#                   image's own preparation does this); otherwise they are
#                   thrown away when the guest stops.
#
# Environment: VELMO_GUEST_TIMEOUT (seconds, default 1800), VELMO_GUEST_CPUS
# (default: the host's cores, at most 8), VELMO_GUEST_MEMORY (MiB, default
# 6144), VELMO_GUEST_ACCEL (kvm, tcg or auto: KVM where it boots this kernel,
# else software emulation; the answer is kept in the image folder).
#
# Beside the task it leaves console.log (everything the guest printed) and
# status. A guest that does not finish in time is ended by its qemu's pid and
# reported with the last lines of its console.
set -euo pipefail

keep=0
if [[ ${1:-} == --keep-changes ]]; then keep=1; shift; fi
(($# == 3)) || { sed -n '8,9p' "$0" >&2; exit 2; }
image=$(cd "$1" && pwd) share=$(cd "$2" && pwd)
task=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
limit=${VELMO_GUEST_TIMEOUT:-1800}
cpus=${VELMO_GUEST_CPUS:-$(($(nproc) < 8 ? $(nproc) : 8))}
memory=${VELMO_GUEST_MEMORY:-6144}

say() { echo "guest-run: $*"; }
console_end() { tail -n 30 "$console" | tr -d '\r' | sed 's/^/  /'; }
for file in vmlinuz initramfs.gz root.img; do
  [[ -f $image/$file ]] || { say "$image/$file is missing; run scripts/guest-image.sh" >&2; exit 1; }
done
[[ $task == "$share"/* ]] || { say "the task $task is not inside the shared folder $share" >&2; exit 1; }
[[ $share != *[[:space:]]* ]] || { say "the shared folder's path may hold no blank: $share" >&2; exit 1; }
[[ $(basename "$task") == task.sh ]] || { say "the task script must be called task.sh (the guest runs <folder>/task.sh)" >&2; exit 1; }
run=$(dirname "$task")
run=${run#"$share"/}
console=$share/$run/console.log
status_file=$share/$run/status
rm -f "$console" "$status_file"

# KVM here may take the guest and never run it: it is used only where a
# kernel alone, with no root, reaches its panic within 20 s under it.
kvm_boots() {
  [[ -r /dev/kvm && -w /dev/kvm ]] || return 1
  local probe
  probe=$(mktemp)
  timeout -k 5 20 qemu-system-x86_64 -accel kvm -cpu host -m 512 -kernel "$image/vmlinuz" \
    -append "console=ttyS0 panic=-1" -display none -serial "file:$probe" -monitor none -no-reboot -nic none \
    >/dev/null 2>&1 || true
  grep -q "Kernel panic" "$probe"
  local answer=$?
  rm -f "$probe"
  return $answer
}
accel=${VELMO_GUEST_ACCEL:-auto}
if [[ $accel == auto ]]; then
  host_key="$(uname -r) $(sha256sum "$image/vmlinuz" | cut -c1-16)"
  if [[ -f $image/accel && $(sed -n 1p "$image/accel") == "$host_key" ]]; then
    accel=$(sed -n 2p "$image/accel")
  else
    if kvm_boots; then accel=kvm; else accel=tcg; fi
    printf '%s\n%s\n' "$host_key" "$accel" >"$image/accel"
  fi
fi
case $accel in
  kvm) machine=(-accel kvm -cpu host) ;;
  # -cpu max makes every wine process fault in the guest's kernel.
  tcg) machine=(-accel tcg,thread=multi -cpu qemu64) ;;
  *) say "VELMO_GUEST_ACCEL is kvm, tcg or auto, not $accel" >&2; exit 2 ;;
esac
snapshot=on
((keep)) && snapshot=off

say "booting the guest ($accel, $cpus cores, $memory MiB) for $task"
pidfile=$(mktemp)
qemu-system-x86_64 "${machine[@]}" -smp "$cpus" -m "$memory" \
  -kernel "$image/vmlinuz" -initrd "$image/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1 velmo.share=$share velmo.run=$run" \
  -drive "file=$image/root.img,format=raw,if=virtio,snapshot=$snapshot" \
  -fsdev "local,id=share,path=$share,security_model=none" -device virtio-9p-pci,fsdev=share,mount_tag=share \
  -nic none -display none -monitor none -serial "file:$console" -no-reboot \
  -pidfile "$pidfile" -daemonize
qemu=$(cat "$pidfile")
rm -f "$pidfile"
# qemu runs on by itself once started: it ends with this script, however
# this script ends.
trap 'kill "$qemu" 2>/dev/null || true' EXIT
trap 'exit 143' TERM INT HUP

tail -n +1 -F --pid="$qemu" "$console" 2>/dev/null | sed -u 's/\r$//' &
follower=$!
deadline=$((SECONDS + limit))
while kill -0 "$qemu" 2>/dev/null; do
  if ((SECONDS >= deadline)); then
    kill "$qemu" 2>/dev/null
    sleep 2
    kill -9 "$qemu" 2>/dev/null || true
    wait "$follower" 2>/dev/null || true
    say "the guest did not finish within ${limit}s: ended its qemu (pid $qemu)" >&2
    say "its console is kept in $console; the last lines:" >&2
    console_end >&2
    exit 124
  fi
  sleep 1
done
wait "$follower" 2>/dev/null || true

if [[ ! -f $status_file ]]; then
  say "the guest stopped without the task's status; its console ($console) ends:" >&2
  console_end >&2
  exit 1
fi
exit "$(cat "$status_file")"
