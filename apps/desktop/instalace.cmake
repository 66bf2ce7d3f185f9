# Installing the programs for the desktop:
#   cmake --install BUILD --prefix PREFIX --component programy
# puts Zorka, Vidimka, Otocka, the report module and Vidimka's help side by side in
# PREFIX/lib/tarkol (they find each other in their own folder), a command for each
# program in PREFIX/bin (Vidimka's keeps its data where ./run.sh keeps it), a
# desktop entry for each in PREFIX/share/applications and their icons in the
# hicolor theme. Paths in the commands and entries are those of the install, so
# they are written at install time. Zorka's entry lists the picture types it
# opens, as the engine's registry gives them.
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

# The types of Zorka's desktop entry: those of the engine's readable formats,
# asked of the engine's registry when the programs are built.
add_executable(zorka-typy ${CMAKE_CURRENT_LIST_DIR}/typyzorky.cpp)
target_link_libraries(zorka-typy PRIVATE ieengine_static Qt6::Core)
set(ZORKA_TYPY ${CMAKE_CURRENT_BINARY_DIR}/zorka-typy.txt)
add_custom_command(OUTPUT ${ZORKA_TYPY}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:zorka-typy> ${ZORKA_TYPY}
  DEPENDS zorka-typy
  COMMENT "The picture types Zorka opens, for its desktop entry")
add_custom_target(zorka_typy ALL DEPENDS ${ZORKA_TYPY})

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
    file(READ ${ZORKA_TYPY} TYPY)
    message(STATUS \"Installing: \${koren}/${CMAKE_INSTALL_BINDIR}/${program}\")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/spustit.in \"\${koren}/${CMAKE_INSTALL_BINDIR}/${program}\" @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    message(STATUS \"Installing: \${koren}/${CMAKE_INSTALL_DATADIR}/applications/${program}.desktop\")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${program}.desktop.in
      \"\${koren}/${CMAKE_INSTALL_DATADIR}/applications/${program}.desktop\" @ONLY)
  " COMPONENT programy)
endforeach()

if(IE_BUILD_TESTS)
  # The programs installed into an empty prefix: desktop-file-validate passes
  # their entries, Zorka's lists the engine's picture types, and the commands
  # start the programs (Zorka's --help and --version).
  add_test(NAME desktop.InstalledEntries
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/instalace_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(desktop.InstalledEntries PROPERTIES LABELS apps)
endif()
