# The install layout: one program folder, <prefix>/lib/quorvel/, holding the
# programs side by side with libKXRecord.so, the skins, the pages, the
# language files, the sounds and the keys file, as they find each other at run
# time; a menu entry and an icon for the desktop; and <prefix>/bin/quorvel
# starting the launcher. The updater rewrites the program folder in place when
# the user can write it.
include(GNUInstallDirs)
set(QUORVEL_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/quorvel)
set(QUORVEL_UPDATE_PUBLIC_KEY "" CACHE FILEPATH
  "PEM public key of the update packages to install; without one the updater refuses every package")

foreach(program quorvel quorvelLauncher quorvelMessageBox KxUpdate quorvelAuth quorvelIE quorvelNtko KXRecord confvideo)
  if(TARGET ${program})
    # The programs load libKXRecord.so from their own folder.
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${program} RUNTIME DESTINATION ${QUORVEL_INSTALL_DIR} LIBRARY DESTINATION ${QUORVEL_INSTALL_DIR})
  endif()
endforeach()
foreach(folder skn vantle language)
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

# The menu entry names the launcher by its installed path.
set(QUORVEL_LAUNCHER_PATH ${CMAKE_INSTALL_FULL_LIBDIR}/quorvel/quorvelLauncher)
configure_file(${PROJECT_SOURCE_DIR}/data/quorvel.desktop.in ${CMAKE_BINARY_DIR}/quorvel.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quorvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/quorvel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../${QUORVEL_INSTALL_DIR}/quorvelLauncher
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvel\" SYMBOLIC)")
