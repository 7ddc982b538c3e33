# Install rules (cmake --install) and the Debian package (cpack -G DEB). Destinations are
# relative to the prefix (cmake/InstallLayout.cmake); the systemd units are written at install
# time with the install-time prefix, so the package (always under /usr) and an installation under
# any --prefix each start their own program. Tests, benchmarks and fuzz targets are never
# installed.

# The fuzz build makes none of the programs.
if(NOT TARGET morvalen)
  return()
endif()

install(TARGETS morvalen RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS morvalen-cli morvalen-event RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS exceptq LIBRARY DESTINATION ${MORVALEN_INSTALL_TRAPDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(FILES README.md docs/operations.md docs/protocol.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages: every man/*.1 and man/*.8, compressed as Debian ships them.
file(GLOB _morvalen_man_pages CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/man/*.1 ${PROJECT_SOURCE_DIR}/man/*.8)
set(_morvalen_man_outputs)
foreach(page ${_morvalen_man_pages})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  set(output ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${PROJECT_BINARY_DIR}/man/${name}
    COMMAND gzip -9 -n -f ${PROJECT_BINARY_DIR}/man/${name}
    DEPENDS ${page} VERBATIM)
  list(APPEND _morvalen_man_outputs ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(morvalen_man_pages ALL DEPENDS ${_morvalen_man_outputs})

# Shell completions, when dist/completion/ has them: NAME.bash, NAME.zsh (or _NAME), NAME.fish.
file(GLOB _morvalen_completions CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dist/completion/*)
foreach(file ${_morvalen_completions})
  get_filename_component(name ${file} NAME)
  if(name MATCHES "^(.+)\\.bash$")
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${CMAKE_MATCH_1})
  elseif(name MATCHES "\\.zsh$" OR name MATCHES "^_")
    string(REGEX REPLACE "\\.zsh$" "" zsh_name ${name})
    if(NOT zsh_name MATCHES "^_")
      set(zsh_name _${zsh_name})
    endif()
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
            RENAME ${zsh_name})
  elseif(name MATCHES "\\.fish$")
    install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  endif()
endforeach()

# systemd: the units (their ExecStart= names the installed program), the system user and the data
# directory. systemd searches lib/ under /usr and under /usr/local.
set(MORVALEN_UNIT_SOURCE_DIR ${PROJECT_SOURCE_DIR}/dist)
set(MORVALEN_UNIT_BUILD_DIR ${PROJECT_BINARY_DIR}/units)
configure_file(${CMAKE_CURRENT_LIST_DIR}/InstallUnits.cmake.in
               ${PROJECT_BINARY_DIR}/InstallUnits.cmake @ONLY)
install(SCRIPT ${PROJECT_BINARY_DIR}/InstallUnits.cmake)
install(FILES dist/morvalen.sysusers DESTINATION lib/sysusers.d RENAME morvalen.conf)
install(FILES dist/morvalen.tmpfiles DESTINATION lib/tmpfiles.d RENAME morvalen.conf)

# The Debian package. Its install creates the user and the data directory, and enables nothing.
set(CPACK_PACKAGE_NAME morvalen)
set(CPACK_PACKAGE_VENDOR "Morvalen")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "INI and file server with a line-oriented TCP protocol")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Morvalen lets remote clients read and change the INI files of this machine, and list,"
  "create, rename and delete files in the directories it maps as drives."
  "The package holds the server (morvalen), the client (morvalen-cli), the event"
  "waiter (morvalen-event), the optional trap report library, manual pages and"
  "hardened systemd units. Installing it creates the system user morvalen and"
  "/var/lib/morvalen; it enables and starts nothing.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Morvalen developers <morvalen@example.org>")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The postinst creates the user with systemd-sysusers, else with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd | adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/dist/debian/postinst ${PROJECT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package test: builds the package from this build and checks its files, its control fields
# and that the packaged server finds its trap library. Sanitizer builds are not packaged.
if(MORVALEN_BUILD_TESTS AND MORVALEN_SANITIZE STREQUAL "")
  add_test(NAME package_contents
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/check-package ${PROJECT_BINARY_DIR}
            ${PROJECT_VERSION} ${CMAKE_CPACK_COMMAND})
  set_tests_properties(package_contents PROPERTIES TIMEOUT 300)
endif()
