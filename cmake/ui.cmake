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
    # No update notice asked of the registry, no log files left in ~/.npm/_logs.
    COMMAND ${CMAKE_COMMAND} -E env npm_config_update_notifier=false npm_config_logs_max=0
            ${TARVENIDA_NPM} run build --silent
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

# The window icon at the sizes a desktop asks for, made from icons/icon.png (512 x 512); the
# window carries them all, and the installation puts each in the hicolor theme.
set(TARVENIDA_IKONY_VELKOSTI 16 22 24 32 48 64 128 256)
set(TARVENIDA_IKONY)
foreach(velkost ${TARVENIDA_IKONY_VELKOSTI})
  list(APPEND TARVENIDA_IKONY ${CMAKE_SOURCE_DIR}/icons/hicolor/${velkost}x${velkost}.png)
endforeach()

# The page is stored Brotli-compressed and unpacked on each request.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
target_link_libraries(tarvenida_lib PUBLIC PkgConfig::BROTLI)
add_executable(zabal_zdroje ${CMAKE_SOURCE_DIR}/src/nastroje/zabal_zdroje.cpp)
target_link_libraries(zabal_zdroje PRIVATE PkgConfig::BROTLI)
add_custom_command(OUTPUT ${TARVENIDA_UI_GEN}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:zabal_zdroje> ${TARVENIDA_UI_GEN} ${TARVENIDA_UI_DIST} ${TARVENIDA_IKONY}
  DEPENDS ${TARVENIDA_UI_STAMP} zabal_zdroje ${TARVENIDA_IKONY}
  COMMENT "Embedding ui/dist"
  VERBATIM)
target_sources(tarvenida_lib PRIVATE ${TARVENIDA_UI_GEN})

# Desktop integration.
include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/src/platforma/com.tarvenida.app.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(velkost ${TARVENIDA_IKONY_VELKOSTI})
  install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/${velkost}x${velkost}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${velkost}x${velkost}/apps
          RENAME com.tarvenida.app.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
        RENAME com.tarvenida.app.png)
