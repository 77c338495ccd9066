# The Narimo client trusts its own list of public root authorities, not whatever the
# system's store holds at run time: the list is taken from Debian's ca-certificates at build time.
set(TARVENIDA_KORENE_ZDROJ /etc/ssl/certs/ca-certificates.crt)
set(TARVENIDA_KORENE_INC ${CMAKE_BINARY_DIR}/generated/narimo_korene.inc)
add_custom_command(
  OUTPUT ${TARVENIDA_KORENE_INC}
  COMMAND ${CMAKE_COMMAND} -DZDROJ=${TARVENIDA_KORENE_ZDROJ} -DCIEL=${TARVENIDA_KORENE_INC}
          -P ${CMAKE_SOURCE_DIR}/cmake/narimo_korene.cmake.in
  DEPENDS ${TARVENIDA_KORENE_ZDROJ} ${CMAKE_SOURCE_DIR}/cmake/narimo_korene.cmake.in
  COMMENT "Embedding the root certificate list")
add_custom_target(narimo_korene DEPENDS ${TARVENIDA_KORENE_INC})
add_dependencies(tarvenida_lib narimo_korene)
