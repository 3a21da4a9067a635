# kav_install_man_page(PAGE): installs the hand-written page man/PAGE (PAGE is NAME.SECTION) to
# the manual's section, compressed as Debian keeps manual pages (gzip -9n: no name, no time, so
# the same page makes the same bytes).
include_guard(GLOBAL)
include(GNUInstallDirs)
find_program(GZIP gzip REQUIRED)

function(kav_install_man_page page)
  string(REGEX MATCH "[^.]+$" section ${page})
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(packed ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${GZIP} -9n -c ${source} > ${packed}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  add_custom_target(man_${page} ALL DEPENDS ${packed})
  install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
