# Makes the copy of libssh whose socket calls are renamed, and refuses it unless the renaming
# still catches every way libssh reaches its socket.
#
#   cmake -DOBJCOPY=... -DNM=... -DVSTUP=libssh.a -DVYSTUP=libssh_soket.a -P libssh_soket.cmake
#   cmake -DNM=... -DOVER=archive.a -P libssh_soket.cmake     (only the check)
#
# The rules, on the undefined symbols of each object of the archive:
# - the three renamed calls are there: socket.c reads by tarvenida_ssh_recv and closes by
#   tarvenida_ssh_close, poll.c waits by tarvenida_ssh_poll (a libssh that stopped using
#   them would bypass the large-block reads without a sound);
# - recv, poll and close themselves are nowhere (the renaming missed one);
# - no other call that reads or waits on a descriptor: recvfrom, recvmsg, recvmmsg, readv,
#   preadv, ppoll, select, pselect, epoll_wait, epoll_pwait, epoll_pwait2 — none of them is
#   served from the block, so a newer libssh using one would read past it;
# - read only where libssh 0.10 reads descriptors that are not its socket (socket.c for a
#   proxy command's pipe, connector.c for the fds a connector joins). Sending (send, write)
#   is not intercepted and stays allowed.

cmake_minimum_required(VERSION 3.20)

set(PREMENOVANE tarvenida_ssh_recv tarvenida_ssh_poll tarvenida_ssh_close)
set(POVODNE recv poll close)
set(ZAKAZANE recvfrom recvmsg recvmmsg readv preadv preadv2 ppoll select pselect epoll_wait epoll_pwait epoll_pwait2)
set(READ_POVOLENE socket.c.o connector.c.o)

function(over_archiv archiv vysledok)
  execute_process(COMMAND ${NM} -A -u ${archiv} OUTPUT_VARIABLE vystup RESULT_VARIABLE rc ERROR_VARIABLE chyba)
  if(NOT rc EQUAL 0)
    set(${vysledok} "nm zlyhal: ${chyba}" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "\n" ";" riadky "${vystup}")
  set(chyby "")
  set(najdene "")
  foreach(r IN LISTS riadky)
    # "archive.a:object.o:                 U symbol"
    if(NOT r MATCHES "^.*:([^:]+):[ \t]+U[ \t]+([^ \t]+)$")
      continue()
    endif()
    set(obj "${CMAKE_MATCH_1}")
    set(sym "${CMAKE_MATCH_2}")
    if(sym IN_LIST POVODNE OR sym IN_LIST ZAKAZANE)
      list(APPEND chyby "${obj} volá ${sym}")
    elseif(sym STREQUAL "read" AND NOT obj IN_LIST READ_POVOLENE)
      list(APPEND chyby "${obj} volá read")
    elseif(sym IN_LIST PREMENOVANE)
      list(APPEND najdene "${obj}:${sym}")
    endif()
  endforeach()
  foreach(potrebne socket.c.o:tarvenida_ssh_recv socket.c.o:tarvenida_ssh_close poll.c.o:tarvenida_ssh_poll)
    if(NOT potrebne IN_LIST najdene)
      list(APPEND chyby "chýba ${potrebne}")
    endif()
  endforeach()
  list(JOIN chyby "; " text)
  set(${vysledok} "${text}" PARENT_SCOPE)
endfunction()

if(DEFINED OVER)
  over_archiv(${OVER} chyby)
  if(chyby)
    message(FATAL_ERROR "libssh obchádza premenované volania soketu: ${chyby}")
  endif()
  return()
endif()

set(docasny "${VYSTUP}.tmp")
execute_process(
  COMMAND ${OBJCOPY} --redefine-sym recv=tarvenida_ssh_recv --redefine-sym poll=tarvenida_ssh_poll
          --redefine-sym close=tarvenida_ssh_close ${VSTUP} ${docasny}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${docasny})
  message(FATAL_ERROR "objcopy zlyhal nad ${VSTUP}")
endif()
over_archiv(${docasny} chyby)
if(chyby)
  file(REMOVE ${docasny})
  message(FATAL_ERROR "libssh obchádza premenované volania soketu: ${chyby}")
endif()
file(RENAME ${docasny} ${VYSTUP})
