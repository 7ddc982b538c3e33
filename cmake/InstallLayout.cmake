# Where `cmake --install` (and the Debian package) puts each file, relative to the prefix:
# the server in sbin/ (a daemon, as the system's own are), morvalen-cli and morvalen-event in
# bin/, the trap library in lib/morvalen/ (a private plug-in, not a library for other programs).
set(CMAKE_INSTALL_DOCDIR "share/doc/morvalen" CACHE PATH "Documentation (share/doc/morvalen)")
include(GNUInstallDirs)

set(MORVALEN_INSTALL_TRAPDIR "lib/morvalen")

# The server finds the trap library relative to its own file, so that an installation moved as a
# whole, or packaged under another prefix, still finds it: ../lib/morvalen from sbin/.
file(RELATIVE_PATH MORVALEN_TRAPDIR_FROM_PROGRAM
     "${CMAKE_INSTALL_FULL_SBINDIR}" "${CMAKE_INSTALL_PREFIX}/${MORVALEN_INSTALL_TRAPDIR}")
