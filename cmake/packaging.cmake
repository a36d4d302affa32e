# What `cmake --install` puts where, and the packages CPack makes of it:
# the Linux build as a Debian package, the Windows build as a zip.
include(GNUInstallDirs)

set(FLURN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(FLURN_ICON_DIR ${PROJECT_SOURCE_DIR}/assets/icon)
# The hicolor sizes rendered in assets/icon (scripts/gen-icon).
set(FLURN_ICON_SIZES 16 22 24 32 48 64 128 256)
set(FLURN_VERSION ${PROJECT_VERSION})

set(CPACK_PACKAGE_NAME flurn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the flurn authors")
set(CPACK_PACKAGE_CONTACT "the flurn authors <flurn@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "snow falling over the whole screen")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

if(FLURN_BACKEND STREQUAL "qt")
  install(TARGETS flurn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${FLURN_PACKAGING_DIR}/flurn.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${FLURN_ICON_DIR}/flurn.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size IN LISTS FLURN_ICON_SIZES)
    install(FILES ${FLURN_ICON_DIR}/flurn-${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME flurn.png)
  endforeach()

  # The manual page and the changelog go in compressed, without a time
  # stamp or name in the gzip header, so that a rebuild gives the same bytes.
  find_program(FLURN_GZIP gzip REQUIRED)
  set(FLURN_GENERATED ${CMAKE_BINARY_DIR}/packaging)
  configure_file(${FLURN_PACKAGING_DIR}/flurn.6 ${FLURN_GENERATED}/flurn.6 @ONLY)
  configure_file(${FLURN_PACKAGING_DIR}/changelog ${FLURN_GENERATED}/changelog @ONLY)
  foreach(name flurn.6 changelog)
    add_custom_command(OUTPUT ${FLURN_GENERATED}/${name}.gz
                       COMMAND ${FLURN_GZIP} -9 -n -c ${FLURN_GENERATED}/${name} > ${FLURN_GENERATED}/${name}.gz
                       DEPENDS ${FLURN_GENERATED}/${name}
                       VERBATIM)
  endforeach()
  add_custom_target(flurn_docs ALL DEPENDS ${FLURN_GENERATED}/flurn.6.gz ${FLURN_GENERATED}/changelog.gz)
  install(FILES ${FLURN_GENERATED}/flurn.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  # Debian keeps the licence as the package's copyright file.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${FLURN_GENERATED}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

  set(CPACK_GENERATOR DEB)
  set(CPACK_STRIP_FILES ON)  # the build keeps its debugging information; the package does not
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # A copy that runs from where it is installed keeps its settings per user,
  # whoever runs it. The program knows those folders from here: the one
  # `cmake --install` puts it in (CMAKE_INSTALL_PREFIX as configured, not a
  # --prefix given at install time) and the one the package puts it in. Any
  # other copy, such as one in the build folder or in a folder the package
  # was unpacked into, keeps its settings beside itself when it can write
  # there.
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/platform/posix/settings_place.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               FLURN_INSTALL_BINDIR="${CMAKE_INSTALL_FULL_BINDIR}"
               FLURN_PACKAGE_BINDIR="${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # flurn_<version>_<architecture>.deb
  # Not "games": Debian keeps that section's programs in /usr/games, and
  # this one lives in /usr/bin.
  set(CPACK_DEBIAN_PACKAGE_SECTION x11)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Qt finds no display without its xcb platform plugin, and the menu's
  # captions are Japanese.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-ipafont-gothic | fonts-noto-cjk | fonts-vlgothic")
  # The Wayland present reaches the window's surface through Qt's platform
  # headers, whose classes may change between Qt's releases: the package
  # holds to the Qt it was built against, through the name that Qt's core
  # library provides for that (qt6-base-abi on Debian 12,
  # qt6-base-private-abi on Debian 13).
  execute_process(COMMAND dpkg-query --show --showformat "\${Provides}\n" "libqt6core6*"
                  OUTPUT_VARIABLE FLURN_QT_PROVIDES ERROR_QUIET RESULT_VARIABLE FLURN_QT_QUERY)
  if(FLURN_QT_QUERY EQUAL 0 AND FLURN_QT_PROVIDES MATCHES "(qt6-base(-private)?-abi) \\(= ([^)]+)\\)")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1} (= ${CMAKE_MATCH_3})")
  else()
    message(WARNING "no private ABI of Qt's core library found: the package holds to no Qt release")
  endif()
  # The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text below it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "flurn covers the whole screen with one borderless window and lets
snowflakes of three sizes fall, sway and drift over a picture of your
choice (BMP or JPEG) or over a plain white, black or picture-matched field.
A blizzard mode blows them sideways in random gusts. A right click opens
its menu; any key quits.")
elseif(FLURN_BACKEND STREQUAL "win32")
  # Flurn.exe with the Windows users' README and the licence as Windows text
  # files: CRLF line ends, and UTF-8 with a byte-order mark, without which
  # Notepad reads the menu's Japanese captions in the ANSI code page.
  set(FLURN_GENERATED ${CMAKE_BINARY_DIR}/packaging)
  configure_file(${FLURN_PACKAGING_DIR}/README-windows.txt ${FLURN_GENERATED}/README-windows.txt @ONLY)
  string(ASCII 239 187 191 FLURN_UTF8_BOM)
  foreach(pair ${FLURN_GENERATED}/README-windows.txt=README.txt ${PROJECT_SOURCE_DIR}/LICENSE=LICENSE.txt)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 from)
    list(GET parts 1 to)
    file(READ ${from} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${FLURN_GENERATED}/${to} "${FLURN_UTF8_BOM}${text}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
  endforeach()
  install(TARGETS Flurn RUNTIME DESTINATION .)
  install(FILES ${FLURN_GENERATED}/README.txt ${FLURN_GENERATED}/LICENSE.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME flurn-${PROJECT_VERSION}-win32)
  set(CPACK_STRIP_FILES OFF)  # the Release link strips already
endif()

if(FLURN_BACKEND STREQUAL "qt" OR FLURN_BACKEND STREQUAL "win32")
  include(CPack)
endif()
