#!/usr/bin/env bash
# OpenSSH sshd for the SFTP tests, on 127.0.0.1 only, run by root in the foreground with its
# own configuration and host keys in the run folder; password login for the throwaway user
# sftptest; internal-sftp.
#
#   sshd.sh start DIR        the main server; prints the tests' environment (KEY=VALUE)
#   sshd.sh stop DIR         stops every server started under DIR
#   sshd.sh instancia DIR NAME PORT KEYSET [sshd_config lines...]
#                            one more server (PORT 0 picks a free one) with the host keys of
#                            KEYSET (made on first use); prints PORT=, PID=, LOG=
#   sshd.sh zastav DIR NAME  stops that server
set -euo pipefail
SKRIPT=$(readlink -f "$0")
. "$(dirname "$SKRIPT")/spolocne"

POUZIVATEL=sftptest
# The password other checkouts' test runs use too, so parallel runs don't lock each other out.
HESLO=${TARVENIDA_SFTP_HESLO:-S3cret-pw}

priprav_pouzivatela() {
  # Another checkout's test run may be making the same user right now.
  id "$POUZIVATEL" >/dev/null 2>&1 || useradd -m -s /bin/bash "$POUZIVATEL" 2>/dev/null || id "$POUZIVATEL" >/dev/null
  echo "$POUZIVATEL:$HESLO" | chpasswd
  mkdir -p /run/sshd && chmod 0755 /run/sshd
}

kluce() {  # DIR KEYSET -> folder with host keys
  local k="$1/kluce-$2"
  mkdir -p "$k"
  # Tests running at once may ask for the same set: one makes it while the others wait, and
  # nothing ssh-keygen says can end up in the folder's name.
  (
    flock 9
    [ -f "$k/ssh_host_ed25519_key" ] || ssh-keygen -q -t ed25519 -N '' -f "$k/ssh_host_ed25519_key" </dev/null >&2
    [ -f "$k/ssh_host_ecdsa_key" ] || ssh-keygen -q -t ecdsa -N '' -f "$k/ssh_host_ecdsa_key" </dev/null >&2
  ) 9>"$k.zamok"
  echo "$k"
}

instancia() {  # DIR NAME PORT KEYSET [lines...]
  local dir=$1 meno=$2 port=$3 sada=$4; shift 4
  local d="$dir/$meno"; mkdir -p "$d"
  local k; k=$(kluce "$dir" "$sada")
  # A free port can be taken by another test between the pick and sshd's bind: a picked
  # port is tried again with a new one; a port the caller chose is tried once.
  local pokusy=1 pokus
  [ "$port" = 0 ] && pokusy=5
  for pokus in $(seq "$pokusy"); do
    [ "$pokusy" -gt 1 ] && port=$(volny_port)
    {
      # sshd keeps the first value it reads: the caller's lines come first.
      local riadok mam_subsystem=0
      for riadok in "$@"; do
        echo "$riadok"
        case "$riadok" in Subsystem*|BEZ_SFTP) mam_subsystem=1 ;; esac
      done
      [ $mam_subsystem = 1 ] || echo "Subsystem sftp internal-sftp"
      echo "ListenAddress 127.0.0.1"
      echo "Port $port"
      echo "HostKey $k/ssh_host_ed25519_key"
      echo "HostKey $k/ssh_host_ecdsa_key"
      echo "PidFile $d/sshd.daemon.pid"
      echo "PasswordAuthentication yes"
      echo "KbdInteractiveAuthentication no"
      echo "PubkeyAuthentication no"
      echo "PermitRootLogin no"
      echo "UsePAM yes"
      echo "StrictModes no"
      echo "AllowUsers $POUZIVATEL"
      echo "MaxStartups 100:30:200"
      echo "LogLevel VERBOSE"
    } | grep -v '^BEZ_SFTP$' > "$d/sshd_config"
    /usr/sbin/sshd -t -f "$d/sshd_config" >&2
    /usr/sbin/sshd -D -e -f "$d/sshd_config" > "$d/sshd.log" 2>&1 &
    echo $! > "$d/sshd.pid"
    # Ready when it listens and is still alive (a failed bind ends it at once).
    if cakaj_na_port "$port" && sleep 0.1 && kill -0 "$(cat "$d/sshd.pid")" 2>/dev/null &&
       ! grep -q 'Cannot bind any address' "$d/sshd.log"; then
      echo "PORT=$port"
      echo "PID=$(cat "$d/sshd.pid")"
      echo "LOG=$d/sshd.log"
      return 0
    fi
    kill "$(cat "$d/sshd.pid")" 2>/dev/null || true
  done
  cat "$d/sshd.log" >&2
  exit 1
}

case "${1:-}" in
  start)
    DIR=${2:?run folder}; mkdir -p "$DIR"
    priprav_pouzivatela
    eval "$(instancia "$DIR" hlavny 0 a)"
    echo "TARVENIDA_SSHD_PORT=$PORT"
    echo "TARVENIDA_SSHD_LOG=$LOG"
    echo "TARVENIDA_SFTP_USER=$POUZIVATEL"
    echo "TARVENIDA_SFTP_HESLO=$HESLO"
    echo "TARVENIDA_SFTP_HOME=$(getent passwd "$POUZIVATEL" | cut -d: -f6)"
    echo "TARVENIDA_SSHD_SKRIPT=$SKRIPT"
    echo "TARVENIDA_SSHD_DIR=$DIR"
    ;;
  stop)
    DIR=${2:?run folder}
    for p in "$DIR"/*/sshd.pid; do [ -f "$p" ] && zastav_pid "$p"; done
    ;;
  instancia)
    shift; instancia "$@"
    ;;
  zastav)
    zastav_pid "${2:?run folder}/${3:?name}/sshd.pid"
    ;;
  *)
    echo "usage: $0 start|stop DIR | instancia DIR NAME PORT KEYSET [lines...] | zastav DIR NAME" >&2; exit 2 ;;
esac
