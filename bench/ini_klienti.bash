# The other clients the runs compare with, logged in to the run's servers: OpenSSH's sftp and
# lftp. Sourced by a run after bench/meranie.bash; sets the logins (SU, SP, SPORT for SFTP,
# FU, FP, FPORT for FTP) and a scratch folder T, and leaves the peers no configuration of this
# machine's user to read.
T=${TARVENIDA_BENCH_TMP:?run through ./scripts/bench}
SU=$TARVENIDA_SFTP_USER; SP=$TARVENIDA_SFTP_HESLO; SPORT=$TARVENIDA_SSHD_PORT
FU=$TARVENIDA_FTP_USER; FP=$TARVENIDA_FTP_HESLO; FPORT=$TARVENIDA_VSFTPD_PORT
export HOME=$T/domov; mkdir -p "$HOME"
export SSL_CERT_FILE=$TARVENIDA_FTP_CERT

# OpenSSH's sftp in batch mode, the password given through SSH_ASKPASS.
printf '#!/bin/sh\necho %q\n' "$SP" > "$T/askpass"; chmod 700 "$T/askpass"
openssh() {  # BATCH_COMMANDS
  printf '%s\n' "$1" > "$T/davka"
  SSH_ASKPASS=$T/askpass SSH_ASKPASS_REQUIRE=force DISPLAY=:0 \
    sftp -o BatchMode=no -q -b "$T/davka" -P "$SPORT" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o PubkeyAuthentication=no "$SU@127.0.0.1" </dev/null
}

lftp_s() {  # PROTOCOL COMMANDS
  local nastav="set cmd:interactive no; set net:max-retries 1; set net:reconnect-interval-base 1; set xfer:clobber on;"
  case "$1" in
    sftp) nastav+=" set sftp:connect-program 'ssh -a -x -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o PubkeyAuthentication=no';"
          nastav+=" open -u '$SU','$SP' -p $SPORT sftp://127.0.0.1;" ;;
    ftp)  nastav+=" set ftp:ssl-allow no; set ftp:passive-mode yes;"
          nastav+=" open -u '$FU','$FP' -p $FPORT ftp://127.0.0.1;" ;;
    ftps) nastav+=" set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ftp:ssl-protect-list yes;"
          nastav+=" set ssl:ca-file '$TARVENIDA_FTP_CERT'; set ssl:verify-certificate yes; set ftp:passive-mode yes;"
          nastav+=" open -u '$FU','$FP' -p $FPORT ftp://127.0.0.1;" ;;
  esac
  lftp -c "$nastav $2" </dev/null
}

export SU SP SPORT FU FP FPORT T
export -f openssh lftp_s
