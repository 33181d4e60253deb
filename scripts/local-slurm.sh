#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for the tests and for trying cluster runs:
#   bash scripts/local-slurm.sh start    # munged, slurmctld and slurmd, with a slurm.conf of its own
#   bash scripts/local-slurm.sh status   # which of them run; exit 0 only when all three do
#   bash scripts/local-slurm.sh stop     # ends the daemons it started (by the PIDs it wrote)
#   bash scripts/local-slurm.sh env      # the SLURM_CONF line to source for Slurm's commands
# Everything (configuration, state, spool, logs, pid files, the munge key and socket) lives
# in one folder, TOLVANE_SLURM_DIR (default ~/.cache/tolvane-slurm); nothing in /etc is
# touched. Ports TOLVANE_SLURM_PORT and the next one (default 6917, 6918). Accounting is off:
# finished jobs are read from squeue while slurmctld keeps them (MinJobAge) and from the
# text job log (jobcomp/filetxt) in the folder's log/. Runs as root (slurmd starts jobs).
# Needs Debian's slurm-wlm and munge (scripts/install-deps.sh installs them).
set -euo pipefail

dir="${TOLVANE_SLURM_DIR:-$HOME/.cache/tolvane-slurm}"
port="${TOLVANE_SLURM_PORT:-6917}"
conf="$dir/etc/slurm.conf"
node="$(hostname -s)"

pid_of() {  # the PID in a pid file when that process still runs
  local file="$dir/run/$1.pid" pid
  [[ -s "$file" ]] || return 1
  pid="$(cat "$file")"
  [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

running() { pid_of "$1" >/dev/null; }

write_config() {
  local cores memory
  # At least 8 job slots, whatever the cores: the tests keep up to 8 stand-in runs out at once,
  # most of them waiting, and a two-core machine would otherwise queue a job behind held ones
  # for ever. config_overrides lets slurmd offer the slots the file names.
  cores="$(nproc)"
  ((cores < 8)) && cores=8
  # Half the machine's memory is offered to jobs: it is shared with everything else.
  memory="$(awk '/^MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)"
  cat > "$conf.new" <<EOF
# Written by scripts/local-slurm.sh: a one-node cluster on $node.
ClusterName=tolvane
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$dir/run/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state/ctld
SlurmdSpoolDir=$dir/state/d
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobs.log
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
SlurmdParameters=config_overrides
ReturnToService=2
SlurmdTimeout=60
InactiveLimit=0
KillWait=2
OverTimeLimit=0
MinJobAge=600
MessageTimeout=5
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cores RealMemory=$memory State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  mv "$conf.new" "$conf"
}

wait_for() {  # a command that succeeds within 30 s, or a failure naming the log
  local what=$1 log=$2
  shift 2
  for _ in $(seq 1 150); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "local-slurm: $what did not come up; see $log" >&2
  tail -n 20 "$log" >&2 || true
  return 1
}

start() {
  for exe in munged slurmctld slurmd sinfo; do
    command -v "$exe" >/dev/null || { echo "local-slurm: $exe is missing: run scripts/install-deps.sh" >&2; exit 1; }
  done
  mkdir -p "$dir"/{etc,run,log,state/ctld,state/d,munge}
  chmod 700 "$dir/munge"
  if [[ ! -s "$dir/munge/munge.key" ]]; then
    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  fi
  chmod 400 "$dir/munge/munge.key"
  # A slurmctld started again beside a running slurmd (as the tests of a silent scheduler do)
  # keeps the file slurmd read: written anew, under another CPU mask, the node and the
  # controller would disagree on its cores.
  running slurmctld || running slurmd || write_config
  if ! running munged; then
    munged --force --key-file="$dir/munge/munge.key" --socket="$dir/run/munge.socket" \
      --pid-file="$dir/run/munged.pid" --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munge.seed" </dev/null >>"$dir/log/start.log" 2>&1
    wait_for munged "$dir/log/munged.log" test -S "$dir/run/munge.socket"
  fi
  export SLURM_CONF="$conf"
  if ! running slurmctld; then
    slurmctld -f "$conf" </dev/null >>"$dir/log/start.log" 2>&1
    wait_for slurmctld "$dir/log/slurmctld.log" sinfo
  fi
  if ! running slurmd; then
    slurmd -f "$conf" -N "$node" </dev/null >>"$dir/log/start.log" 2>&1
    # The node is ready once it takes jobs.
    wait_for slurmd "$dir/log/slurmd.log" bash -c "sinfo -h -N -o '%t' | grep -Eq '^(idle|mix|alloc)'"
  fi
  echo "local-slurm: running ($node, $(awk -F'CPUs=' '/^NodeName/ { split($2, a, " "); print a[1] }' "$conf") job slots); export SLURM_CONF=$conf"
}

stop() {
  local name pid
  for name in slurmd slurmctld munged; do
    if pid="$(pid_of "$name")"; then
      kill "$pid"
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    fi
    rm -f "$dir/run/$name.pid"
  done
  echo "local-slurm: stopped"
}

status() {
  local all=0 name
  for name in munged slurmctld slurmd; do
    if running "$name"; then echo "$name: running (pid $(pid_of "$name"))"; else echo "$name: not running"; all=1; fi
  done
  echo "SLURM_CONF=$conf"
  return $all
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  env) echo "export SLURM_CONF=$conf" ;;
  *) echo "usage: $0 start|stop|status|env" >&2; exit 2 ;;
esac
