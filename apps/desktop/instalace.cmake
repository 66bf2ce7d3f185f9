# Installing the programs for the desktop:
#   cmake --install BUILD --prefix PREFIX --component programy
# puts Zorka, Vidimka, Otocka, the report module and Vidimka's help side by side in
# PREFIX/lib/tarkol (they find each other in their own folder), a command for each
# program in PREFIX/bin (Vidimka's keeps its data where ./run.sh keeps it), a
# desktop entry for each in PREFIX/share/applications and their icons in the
# hicolor theme. Paths in the commands and entries are those of the install, so
# they are written at install time.
include(GNUInstallDirs)
set(TARKOL_ADRESAR ${CMAKE_INSTALL_LIBDIR}/tarkol)

install(TARGETS zorka vidimka otocka protis
  RUNTIME DESTINATION ${TARKOL_ADRESAR} COMPONENT programy
  LIBRARY DESTINATION ${TARKOL_ADRESAR} COMPONENT programy)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../photodoc/Vidimka.html DESTINATION ${TARKOL_ADRESAR} COMPONENT programy)

foreach(velikost 16 32 48 64 128 256)
  foreach(program zorka vidimka)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/../common/ikony/${program}-${velikost}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${velikost}x${velikost}/apps
      RENAME ${program}.png COMPONENT programy)
  endforeach()
endforeach()

set(VIDIMKA_PARAMETRY [[--data "${VIDIMKA_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/vidimka}"]])
foreach(program zorka vidimka)
  if(program STREQUAL "vidimka")
    set(parametry "${VIDIMKA_PARAMETRY}")
  else()
    set(parametry "")
  endif()
  install(CODE "
    set(PROGRAM ${program})
    set(PARAMETRY [[${parametry}]])
    set(BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(ADRESAR \"\${CMAKE_INSTALL_PREFIX}/${TARKOL_ADRESAR}\")
    set(koren \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    message(STATUS \"Installing: \${koren}/${CMAKE_INSTALL_BINDIR}/${program}\")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/spustit.in \"\${koren}/${CMAKE_INSTALL_BINDIR}/${program}\" @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    message(STATUS \"Installing: \${koren}/${CMAKE_INSTALL_DATADIR}/applications/${program}.desktop\")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${program}.desktop.in
      \"\${koren}/${CMAKE_INSTALL_DATADIR}/applications/${program}.desktop\" @ONLY)
  " COMPONENT programy)
endforeach()
