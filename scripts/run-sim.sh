#!/usr/bin/env bash
# Runs the system in simulation: simchassis serving the default chassis (or
# the one a description file gives) and,
# once its bridge serves, sbtd beside it, both in the foreground with their
# output on this terminal, in a run folder (sbtd's pid file, its running
# marker and its table files are written there).  Ctrl-C (SIGINT or SIGTERM)
# stops both and ends with status 0; when either ends on its own, the other
# is stopped and the script fails naming it.
#
#   scripts/run-sim.sh [--dir RUN-FOLDER] [--listen ADDRESS] [--build BUILD-FOLDER]
#                      [--chassis FILE]
#
# RUN-FOLDER defaults to run/ in the working tree, ADDRESS (the bridge's, on
# port 4148) to 127.0.0.1, BUILD-FOLDER to build/; FILE is a chassis
# description (simhw/chassis/*.json) handed to simchassis.  sbtd serves on
# XMLRPC_HOST when it is set, else on its default unix://sbtnix.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
run_dir=$repo/run
listen=127.0.0.1
build=$repo/build
chassis=
# A stopping program's last pass and server loop; tests on a loaded machine
# give more.
STOP_WAIT_TENTHS=${RUN_SIM_STOP_WAIT_TENTHS:-300}
SERVE_WAIT_TENTHS=300 # simchassis building its chassis

usage() {
  echo "usage: $0 [--dir RUN-FOLDER] [--listen ADDRESS] [--build BUILD-FOLDER] [--chassis FILE]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case $1 in
    --dir | --listen | --build | --chassis)
      [ $# -ge 2 ] || usage
      case $1 in
        --dir) run_dir=$2 ;;
        --listen) listen=$2 ;;
        --build) build=$2 ;;
        --chassis) chassis=$2 ;;
      esac
      shift 2
      ;;
    *) usage ;;
  esac
done

fail() {
  echo "run-sim: $*" >&2
  exit 1
}

# The programs start from the run folder: a relative build folder is taken
# from where the script was called.
build=$(cd "$build" 2>/dev/null && pwd) || fail "no build folder $build: build first (make native)"
simchassis=$build/simhw/simchassis/simchassis
simctl=$build/simhw/simchassis/simchassis-ctl
sbtd=$build/sbtd/xmlsrv/sbtd
callcmd=$build/tools/callcmd/callcmd
for p in "$simchassis" "$simctl" "$sbtd" "$callcmd"; do
  [ -x "$p" ] || fail "$p is missing: build first (make native)"
done
if [ -n "$chassis" ]; then
  [ -f "$chassis" ] && [ -r "$chassis" ] || fail "cannot read the chassis description $chassis"
  chassis=$(cd "$(dirname "$chassis")" && pwd)/$(basename "$chassis")
fi
mkdir -p "$run_dir" || fail "cannot create $run_dir"
run_dir=$(cd "$run_dir" && pwd)
ctl=$run_dir/simchassis.ctl

# The management card's two boot-image banks, as its flash holds them: a
# header (magic, Linux, PowerPC, multi-file) named "description:version".
boot_image() {
  [ -e "$1" ] && return 0
  { printf '\x27\x05\x19\x56'; head -c 24 /dev/zero; printf '\x05\x07\x03\x00'
    printf '%s' "$2"; head -c $((32 - ${#2})) /dev/zero; } > "$1"
}
boot_image "$run_dir/uImage.initrd" "Simulated system:1.0"
boot_image "$run_dir/uImage.initrd.1" "Simulated system:0.9"
rpc_host=${XMLRPC_HOST:-unix://sbtnix}

alive() { kill -0 "$1" 2>/dev/null; }

# Each program in a process group of its own: Ctrl-C reaches this script
# only, which stops both once.
set -m
sim_pid=
sbtd_pid=
stopping=0
# sbtd uses the bridge until it has ended: it stops first, then simchassis.
sbtd_told=0
tell_sbtd() {
  [ -n "$sbtd_pid" ] && [ $sbtd_told = 0 ] && kill -INT "$sbtd_pid" 2>/dev/null
  [ -n "$sbtd_pid" ] && sbtd_told=1
}
trap 'stopping=1; tell_sbtd' INT TERM

# Waits for a stopped program, killing it when it takes too long.
reap() {
  local pid=$1 n=0
  [ -n "$pid" ] || return 0
  while alive "$pid" && [ $n -lt $STOP_WAIT_TENTHS ]; do
    sleep 0.1
    n=$((n + 1))
  done
  alive "$pid" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# When program $1 (named $3) has ended and no stop was asked: stops
# program $2 and fails naming $3, with the hint $4.
ended() {
  alive "$1" && return 0
  wait "$1"
  local status=$?
  [ $stopping = 1 ] && return 0
  stop_other "$2"
  fail "$3 ended on its own (status $status)$4"
}

stop_other() {
  kill -INT "$1" 2>/dev/null
  reap "$1"
}

# A run already up in this folder answers on its control socket: the wait
# below would take its answer for this simchassis's.
if "$simctl" --control "$ctl" status >/dev/null 2>&1; then
  fail "another run is up in $run_dir ($ctl answers)"
fi

# sbtd writes its running marker after its first pass and removes it at its
# stop; one left by an sbtd that was killed would make this run look ready
# before its first pass.  An sbtd still up in this folder is another run.
marker=$run_dir/running
if [ -e "$marker" ]; then
  old_pid=$(head -c 16 "$marker" 2>/dev/null | tr -cd 0-9)
  if [ -n "$old_pid" ] && [ "$(cat "/proc/$old_pid/comm" 2>/dev/null)" = sbtd ]; then
    fail "sbtd (pid $old_pid) still runs in $run_dir: stop it first"
  fi
  rm -f "$marker" || fail "cannot remove the stale $marker"
  echo "run-sim: removed the running marker a stopped sbtd left in $run_dir"
fi

"$simchassis" --listen "$listen" --control "$ctl" ${chassis:+"$chassis"} &
sim_pid=$!

# sbtd probes the bus once at its start: it must find the bridge serving.
n=0
until "$simctl" --control "$ctl" status >/dev/null 2>&1; do
  if ! alive "$sim_pid"; then
    wait "$sim_pid"
    fail "simchassis ended (status $?): is another run up? (bridge port $listen:4148 or $ctl in use)"
  fi
  [ $stopping = 1 ] && { stop_other "$sim_pid"; exit 0; }
  [ $n -lt $SERVE_WAIT_TENTHS ] || { stop_other "$sim_pid"; fail "simchassis does not serve on $ctl"; }
  sleep 0.1
  n=$((n + 1))
done

[ $stopping = 1 ] && { stop_other "$sim_pid"; exit 0; }
(cd "$run_dir" && IBRIDGE_HOST=$listen exec "$sbtd") &
sbtd_pid=$!

cat <<EOF
run-sim: simchassis (bridge $listen:4148) and sbtd ($rpc_host) run in $run_dir.
run-sim: sbtd is ready once $run_dir/running exists.  From another terminal:
    cd $run_dir
    $([ -n "${XMLRPC_HOST:-}" ] && echo "export XMLRPC_HOST=$XMLRPC_HOST; ")$callcmd -o tqsTorvChassisModel -i 1 -r oper -T string
run-sim: Ctrl-C stops both.
EOF

while :; do
  if [ $stopping = 1 ]; then
    tell_sbtd
    reap "$sbtd_pid"
    stop_other "$sim_pid"
    exit 0
  fi
  ended "$sbtd_pid" "$sim_pid" sbtd ": is another sbtd serving on $rpc_host?"
  ended "$sim_pid" "$sbtd_pid" simchassis ""
  # Returns when a program ends or a signal is trapped.
  wait -n
done
