# Runs at install time, after the programs are in place: the menu entry and
# the bin/ link name the prefix being installed into. Both go into the
# install manifest, so the uninstall target removes them too.
set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(QUORVEL_LAUNCHER_PATH "${CMAKE_INSTALL_PREFIX}/${QUORVEL_INSTALL_DIR}/quorvelLauncher")

set(_entry "${_root}/${QUORVEL_DATADIR}/applications/quorvel.desktop")
message(STATUS "Installing: ${_entry}")
configure_file("${QUORVEL_SOURCE_DIR}/data/quorvel.desktop.in" "${_entry}" @ONLY)
file(CHMOD "${_entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(_link "${_root}/${QUORVEL_BINDIR}/quorvel")
message(STATUS "Installing: ${_link}")
file(MAKE_DIRECTORY "${_root}/${QUORVEL_BINDIR}")
file(REMOVE "${_link}")
file(RELATIVE_PATH _target "${CMAKE_INSTALL_PREFIX}/${QUORVEL_BINDIR}" "${QUORVEL_LAUNCHER_PATH}")
file(CREATE_LINK "${_target}" "${_link}" SYMBOLIC)

list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_entry}" "${_link}")
