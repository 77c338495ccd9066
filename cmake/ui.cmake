# The front end: ui/ is built into ui/dist by Vite, and every file of ui/dist (plus the
# window icon) is compiled into tarvenida_lib, so the executable needs nothing from disk
# to show its window.
set(TARVENIDA_UI ${CMAKE_SOURCE_DIR}/ui)
set(TARVENIDA_UI_DIST ${TARVENIDA_UI}/dist)
set(TARVENIDA_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
set(TARVENIDA_UI_GEN ${CMAKE_BINARY_DIR}/generated/zdroje_ui.cpp)

file(GLOB_RECURSE TARVENIDA_UI_SRC CONFIGURE_DEPENDS
     ${TARVENIDA_UI}/src/* ${TARVENIDA_UI}/public/*)
find_program(TARVENIDA_NPM npm)

if(TARVENIDA_NPM AND EXISTS ${TARVENIDA_UI}/node_modules)
  add_custom_command(OUTPUT ${TARVENIDA_UI_STAMP}
    COMMAND ${TARVENIDA_NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${TARVENIDA_UI_STAMP}
    WORKING_DIRECTORY ${TARVENIDA_UI}
    DEPENDS ${TARVENIDA_UI_SRC} ${TARVENIDA_UI}/index.html ${TARVENIDA_UI}/vite.config.js
            ${TARVENIDA_UI}/package-lock.json
    COMMENT "Building the front end into ui/dist"
    VERBATIM)
else()
  message(WARNING "ui/node_modules is missing (scripts/setup installs it): the window will "
                  "embed ui/dist as it stands, or no page at all")
  add_custom_command(OUTPUT ${TARVENIDA_UI_STAMP}
    COMMAND ${CMAKE_COMMAND} -E touch ${TARVENIDA_UI_STAMP}
    VERBATIM)
endif()

add_custom_command(OUTPUT ${TARVENIDA_UI_GEN}
  COMMAND ${CMAKE_COMMAND} -DPRIECINOK=${TARVENIDA_UI_DIST} -DIKONA=${CMAKE_SOURCE_DIR}/icons/icon.png
          -DVYSTUP=${TARVENIDA_UI_GEN} -P ${CMAKE_SOURCE_DIR}/cmake/pomocne/vloz_zdroje.cmake
  DEPENDS ${TARVENIDA_UI_STAMP} ${CMAKE_SOURCE_DIR}/cmake/pomocne/vloz_zdroje.cmake
          ${CMAKE_SOURCE_DIR}/icons/icon.png
  COMMENT "Embedding ui/dist"
  VERBATIM)
target_sources(tarvenida_lib PRIVATE ${TARVENIDA_UI_GEN})

# Desktop integration.
include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/src/platforma/com.tarvenida.app.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
        RENAME com.tarvenida.app.png)
