#!/usr/bin/env bash
# Real FTP servers for the tests: vsftpd (explicit TLS, TLS session reuse required on data
# connections), pure-ftpd (TLS optional, MLSD) and ProFTPD (explicit TLS through mod_tls with
# its default options: every data connection must resume the control connection's TLS
# session; once with TLS 1.3 alone, once with TLS 1.2 alone and a session cache that keeps a
# session only a few seconds, once with "LIST" cut at 50 entries, once with a put-only folder), all on free ports of 127.0.0.1 with free passive ranges, sharing
# one throwaway system user whose home the tests may fill.
#   ftp.sh start DIR   prints the KEY=VALUE lines the tests read
#   ftp.sh stop DIR    stops the servers and removes the user
#   TARVENIDA_PUREFTPD_VYPIS=FILES:DEPTH  pure-ftpd's listing limit (its own default, 10000:5,
#                                          when unset: the tests meet it; the bench raises it)
set -euo pipefail
. "$(dirname "$0")/spolocne"
PRIKAZ=${1:?start|stop}; DIR=${2:?folder}
PUREFTPD=${PUREFTPD:-/opt/ftp-test-root/usr/sbin/pure-ftpd}
# ProFTPD and its modules run from where scripts/setup unpacked them.
PROFTPD_KOREN=${PROFTPD_KOREN:-/opt/ftp-test-root}

# Ports already handed out by this script (not all of them listen yet).
VYBRANE=" "
# vyber_port: sets PORT_V to a free port not handed out before.
vyber_port() {
  local p
  for _ in $(seq 50); do
    p=$(volny_port)
    case "$VYBRANE" in *" $p "*) continue ;; esac
    VYBRANE="$VYBRANE$p "; PORT_V=$p; return 0
  done
  return 1
}
# vyber_rozsah N: sets ROZSAH_V to the first of N consecutive free ports, none handed out before.
vyber_rozsah() {
  local n=$1 z ok p
  for _ in $(seq 200); do
    z=$(( 30000 + RANDOM % 25000 )); ok=1
    for p in $(seq "$z" $(( z + n - 1 ))); do
      case "$VYBRANE" in *" $p "*) ok=0; break ;; esac
      ss -Hltn "sport = :$p" 2>/dev/null | grep -q . && { ok=0; break; }
    done
    if [ "$ok" = 1 ]; then
      VYBRANE="$VYBRANE$(seq -s ' ' "$z" $(( z + n - 1 ))) "; ROZSAH_V=$z; return 0
    fi
  done
  return 1
}

case "$PRIKAZ" in
start)
  mkdir -p "$DIR"; chmod 755 "$DIR"
  POUZ="tvftp$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
  HESLO="H$(od -An -N12 -tx4 /dev/urandom | tr -d ' ')"
  DOMOV="$DIR/domov"
  useradd -M -d "$DOMOV" -s /bin/bash "$POUZ" >/dev/null
  echo "$POUZ" > "$DIR/pouzivatel"
  echo "$POUZ:$HESLO" | chpasswd
  mkdir -p "$DOMOV"; chown "$POUZ": "$DOMOV"; chmod 755 "$DOMOV"

  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout "$DIR/key.pem" -out "$DIR/cert.pem" 2>/dev/null
  cat "$DIR/cert.pem" "$DIR/key.pem" > "$DIR/combined.pem"
  chmod 600 "$DIR/key.pem" "$DIR/combined.pem"

  vyber_port; VS_PORT=$PORT_V; vyber_rozsah 20; VS_PASV=$ROZSAH_V
  mkdir -p "$DIR/empty"; chmod 755 "$DIR/empty"
  cat > "$DIR/vsftpd.conf" <<CFG
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$VS_PORT
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=NO
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$VS_PASV
pasv_max_port=$(( VS_PASV + 19 ))
connect_from_port_20=NO
pam_service_name=other
secure_chroot_dir=$DIR/empty
seccomp_sandbox=NO
xferlog_enable=YES
vsftpd_log_file=$DIR/vsftpd.log
dual_log_enable=YES
log_ftp_protocol=YES
ssl_enable=YES
rsa_cert_file=$DIR/cert.pem
rsa_private_key_file=$DIR/key.pem
allow_anon_ssl=NO
force_local_logins_ssl=NO
force_local_data_ssl=NO
ssl_sslv2=NO
ssl_sslv3=NO
ssl_tlsv1=YES
require_ssl_reuse=YES
ssl_ciphers=HIGH
CFG
  /usr/sbin/vsftpd "$DIR/vsftpd.conf" > "$DIR/vsftpd.out" 2>&1 &
  echo $! > "$DIR/vsftpd.pid"

  vyber_port; PF_PORT=$PORT_V; vyber_rozsah 20; PF_PASV=$ROZSAH_V
  # -Y 1: TLS offered, not forced; -l unix: system accounts; -E: no anonymous logins.
  PF_VYPIS=(); [ -n "${TARVENIDA_PUREFTPD_VYPIS:-}" ] && PF_VYPIS=(-L "$TARVENIDA_PUREFTPD_VYPIS")
  "$PUREFTPD" -S "127.0.0.1,$PF_PORT" -p "$PF_PASV:$(( PF_PASV + 19 ))" -P 127.0.0.1 -E -l unix -u 1000 -H \
    -Y 1 -2 "$DIR/combined.pem" -O "clf:$DIR/pureftpd-prenosy.log" "${PF_VYPIS[@]}" > "$DIR/pureftpd.out" 2>&1 &
  echo $! > "$DIR/pureftpd.pid"

  # spusti_proftpd NAME PORT PASV PROTOCOLS [TLS LINE] [SERVER LINES]: one ProFTPD instance
  # with its own folder and logs.
  spusti_proftpd() {
    local meno=$1 port=$2 pasv=$3 protokoly=$4 navyse=${5:-} server=${6:-}
    mkdir -p "$DIR/$meno"
    # Local accounts checked against the shadow file (no PAM service needed); TLS with
    # mod_tls's default options, so data connections must resume the control connection's session.
    cat > "$DIR/$meno.conf" <<CFG
ServerType standalone
ServerName "tarvenida-test"
DefaultServer on
UseIPv6 off
DefaultAddress 127.0.0.1
SocketBindTight on
Port $port
PassivePorts $pasv $(( pasv + 19 ))
MasqueradeAddress 127.0.0.1
User nobody
Group nogroup
Umask 022
MaxInstances 200
AllowOverwrite on
AllowStoreRestart on
RequireValidShell off
UseReverseDNS off
WtmpLog off
DelayTable none
AuthPAM off
AuthOrder mod_auth_unix.c
PidFile $DIR/$meno/proftpd.pid
ScoreboardFile $DIR/$meno/proftpd.scoreboard
ControlsEngine off
SystemLog $DIR/$meno.log
TransferLog $DIR/$meno-prenosy.log
ModulePath $PROFTPD_KOREN/usr/lib/proftpd
LoadModule mod_tls.c
$server
<IfModule mod_tls.c>
  TLSEngine on
  TLSProtocol $protokoly
  TLSRSACertificateFile $DIR/cert.pem
  TLSRSACertificateKeyFile $DIR/key.pem
  TLSVerifyClient off
  TLSRequired off
  TLSLog $DIR/$meno-tls.log
  $navyse
</IfModule>
CFG
    LD_LIBRARY_PATH=$(printf "%s:" "$PROFTPD_KOREN"/usr/lib/*-linux-gnu) "$PROFTPD_KOREN/usr/sbin/proftpd" -n -q \
      -c "$DIR/$meno.conf" > "$DIR/$meno.out" 2>&1 &
    echo $! > "$DIR/$meno.pid"
  }
  vyber_port; PRO_PORT=$PORT_V; vyber_rozsah 20; PRO_PASV=$ROZSAH_V
  spusti_proftpd proftpd "$PRO_PORT" "$PRO_PASV" "TLSv1.2 TLSv1.3"
  # The same server taking TLS 1.3 alone.
  vyber_port; PRO13_PORT=$PORT_V; vyber_rozsah 20; PRO13_PASV=$ROZSAH_V
  spusti_proftpd proftpd13 "$PRO13_PORT" "$PRO13_PASV" "TLSv1.3"
  # TLS 1.2 alone, its sessions kept 8 s (TARVENIDA_PROFTPD12_RELACIA_S): a login idle longer
  # has a session no data connection may resume.
  vyber_port; PRO12_PORT=$PORT_V; vyber_rozsah 20; PRO12_PASV=$ROZSAH_V
  spusti_proftpd proftpd12 "$PRO12_PORT" "$PRO12_PASV" "TLSv1.2" "TLSSessionCache internal: 8"
  # A listing limit of its own: "LIST" names at most 50 entries of a folder and says it cut
  # the rest in its closing reply.
  vyber_port; PROMAX_PORT=$PORT_V; vyber_rozsah 20; PROMAX_PASV=$ROZSAH_V
  spusti_proftpd proftpd50 "$PROMAX_PORT" "$PROMAX_PASV" "TLSv1.2 TLSv1.3" "" 'ListOptions "" maxfiles 50'
  # A put-only set-up: a folder named len-pridavanie in a folder of the home takes new files
  # and renames onto free names, but nothing is overwritten (STOR or RNTO) and nothing deleted.
  vyber_port; PROLP_PORT=$PORT_V; vyber_rozsah 20; PROLP_PASV=$ROZSAH_V
  spusti_proftpd proftpdlp "$PROLP_PORT" "$PROLP_PASV" "TLSv1.2 TLSv1.3" "" "<Directory $DOMOV/*/len-pridavanie>
  AllowOverwrite off
  <Limit DELE>
    DenyAll
  </Limit>
</Directory>"

  cakaj_na_port "$VS_PORT" || { cat "$DIR/vsftpd.out" >&2; exit 1; }
  cakaj_na_port "$PF_PORT" || { cat "$DIR/pureftpd.out" >&2; exit 1; }
  cakaj_na_port "$PRO_PORT" || { cat "$DIR/proftpd.out" "$DIR/proftpd.log" >&2; exit 1; }
  cakaj_na_port "$PRO13_PORT" || { cat "$DIR/proftpd13.out" "$DIR/proftpd13.log" >&2; exit 1; }
  cakaj_na_port "$PRO12_PORT" || { cat "$DIR/proftpd12.out" "$DIR/proftpd12.log" >&2; exit 1; }
  cakaj_na_port "$PROMAX_PORT" || { cat "$DIR/proftpd50.out" "$DIR/proftpd50.log" >&2; exit 1; }
  cakaj_na_port "$PROLP_PORT" || { cat "$DIR/proftpdlp.out" "$DIR/proftpdlp.log" >&2; exit 1; }
  echo "TARVENIDA_VSFTPD_PORT=$VS_PORT"
  echo "TARVENIDA_PUREFTPD_PORT=$PF_PORT"
  echo "TARVENIDA_PROFTPD_PORT=$PRO_PORT"
  echo "TARVENIDA_PROFTPD13_PORT=$PRO13_PORT"
  echo "TARVENIDA_PROFTPD13_TLS_LOG=$DIR/proftpd13-tls.log"
  echo "TARVENIDA_PROFTPD12_PORT=$PRO12_PORT"
  echo "TARVENIDA_PROFTPD12_RELACIA_S=8"
  echo "TARVENIDA_PROFTPD50_PORT=$PROMAX_PORT"
  echo "TARVENIDA_PROFTPD_LEN_PRIDAVANIE_PORT=$PROLP_PORT"
  echo "TARVENIDA_FTP_USER=$POUZ"
  echo "TARVENIDA_FTP_HESLO=$HESLO"
  echo "TARVENIDA_FTP_HOME=$DOMOV"
  echo "TARVENIDA_FTP_CERT=$DIR/cert.pem"
  echo "TARVENIDA_VSFTPD_LOG=$DIR/vsftpd.log"
  echo "TARVENIDA_PUREFTPD_LOG=$DIR/pureftpd-prenosy.log"
  ;;
stop)
  zastav_pid "$DIR/vsftpd.pid"
  zastav_pid "$DIR/pureftpd.pid"
  zastav_pid "$DIR/proftpd.pid"
  zastav_pid "$DIR/proftpd13.pid"
  zastav_pid "$DIR/proftpd12.pid"
  zastav_pid "$DIR/proftpd50.pid"
  zastav_pid "$DIR/proftpdlp.pid"
  if [ -f "$DIR/pouzivatel" ]; then
    userdel "$(cat "$DIR/pouzivatel")" 2>/dev/null || true
    rm -f "$DIR/pouzivatel"
  fi
  ;;
*) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
