# The install layout: one program folder, <prefix>/lib/quorvel/, holding the
# programs side by side with libKXRecord.so, the skins, the pages, the
# language files, the tray and reminder pictures, the sounds and the keys
# file, as they find each other at run time; a menu entry and an icon for the
# desktop; and <prefix>/bin/quorvel starting the launcher. The updater
# rewrites the program folder in place when the user can write it.
#
# Paths inside the menu entry and the link are made when the install runs,
# so `cmake --install --prefix P` (and DESTDIR staging, and the package)
# point at the prefix actually installed into, not the configure-time one.
include(GNUInstallDirs)
# A fixed folder: GNUInstallDirs would give lib/<multiarch> under /usr.
set(QUORVEL_INSTALL_DIR lib/quorvel)
set(QUORVEL_UPDATE_PUBLIC_KEY "" CACHE FILEPATH
  "PEM public key of the update packages to install; without one the updater refuses every package")

foreach(program quorvel quorvelLauncher quorvelMessageBox KxUpdate quorvelAuth quorvelIE quorvelNtko KXRecord confvideo)
  if(TARGET ${program})
    # The programs load libKXRecord.so from their own folder.
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${program} RUNTIME DESTINATION ${QUORVEL_INSTALL_DIR} LIBRARY DESTINATION ${QUORVEL_INSTALL_DIR})
  endif()
endforeach()
foreach(folder skn vantle language icons float)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${folder})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} DESTINATION ${QUORVEL_INSTALL_DIR})
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/src/crypto/quorvel-keys.json DESTINATION ${QUORVEL_INSTALL_DIR})
install(FILES ${QUORVEL_PROGRAM_DIR}/msg.wav ${QUORVEL_PROGRAM_DIR}/notice.wav DESTINATION ${QUORVEL_INSTALL_DIR})
install(DIRECTORY ${QUORVEL_PROGRAM_DIR}/skn/avatar DESTINATION ${QUORVEL_INSTALL_DIR}/skn)
if(QUORVEL_UPDATE_PUBLIC_KEY)
  install(FILES ${QUORVEL_UPDATE_PUBLIC_KEY} DESTINATION ${QUORVEL_INSTALL_DIR} RENAME quorvel-update-key.pem)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/quorvel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(CODE "set(QUORVEL_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(QUORVEL_INSTALL_DIR \"${QUORVEL_INSTALL_DIR}\")
  set(QUORVEL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(QUORVEL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallEntries.cmake)

# Removes exactly what the last install wrote (its manifest), the link
# included, and the folders that this leaves empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the installed files")

# The Debian package: ./dev package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "Belmor")
set(CPACK_PACKAGE_CONTACT "Quorvel developers <quorvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of an organisation's OA server")
set(CPACK_PACKAGE_DESCRIPTION "Chat over the OA message server, local history, reminders,\n sticky notes, screenshots, voice messages and OA pages in the client's own windows.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${QUORVEL_INSTALL_DIR})
# What the programs start or load at run time rather than link: the page
# engine's helper process, files and links through xdg-open, Chinese text.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, xdg-utils, fonts-noto-cjk")
# The deployment's keys file: an upgrade keeps a deployment's own edits.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/usr/${QUORVEL_INSTALL_DIR}/quorvel-keys.json\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
