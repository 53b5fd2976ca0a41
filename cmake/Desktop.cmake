# The program as a desktop citizen: where it finds itself, its icon set made from the one source
# image, the launcher entry and AppStream metainfo, the install rules and the Debian package.
include(GNUInstallDirs)

# Where the program was built and where its data folder lies once installed: one generated
# source, so these absolute paths reach one object file and not every compile's flags.
if(IS_ABSOLUTE "${CMAKE_INSTALL_DATADIR}")
  set(BRINDLECOVE_DATA_FROM_BIN "${CMAKE_INSTALL_DATADIR}")
else()
  file(RELATIVE_PATH BRINDLECOVE_DATA_FROM_BIN
       "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_DATADIR}")
endif()
configure_file(cmake/build_layout.cpp.in ${CMAKE_BINARY_DIR}/generated/build_layout.cpp @ONLY)
target_sources(brindlecove_platform_linux PRIVATE ${CMAKE_BINARY_DIR}/generated/build_layout.cpp)

set(BRINDLECOVE_APP_ID com.brindlecove.desktop)
set(BRINDLECOVE_DATA_FOLDER brindlecove-desktop)

# The hicolor icon set, made at build time from the page's icon: the scalable image itself and
# PNG renderings at the usual launcher sizes. A program run from the build tree finds them in
# <build>/icons; an installed one in the icon theme.
find_program(BRINDLECOVE_RSVG_CONVERT rsvg-convert REQUIRED)
set(BRINDLECOVE_ICON_SOURCE ${CMAKE_SOURCE_DIR}/ui/favicon.svg)
set(BRINDLECOVE_ICON_THEME ${CMAKE_BINARY_DIR}/icons/hicolor)
set(BRINDLECOVE_ICONS ${BRINDLECOVE_ICON_THEME}/scalable/apps/${BRINDLECOVE_APP_ID}.svg)
add_custom_command(
  OUTPUT ${BRINDLECOVE_ICON_THEME}/scalable/apps/${BRINDLECOVE_APP_ID}.svg
  COMMAND ${CMAKE_COMMAND} -E copy ${BRINDLECOVE_ICON_SOURCE}
          ${BRINDLECOVE_ICON_THEME}/scalable/apps/${BRINDLECOVE_APP_ID}.svg
  DEPENDS ${BRINDLECOVE_ICON_SOURCE}
  VERBATIM)
foreach(size IN ITEMS 32 48 128 256)
  set(png ${BRINDLECOVE_ICON_THEME}/${size}x${size}/apps/${BRINDLECOVE_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BRINDLECOVE_ICON_THEME}/${size}x${size}/apps
    COMMAND ${BRINDLECOVE_RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio
            --output=${png} ${BRINDLECOVE_ICON_SOURCE}
    DEPENDS ${BRINDLECOVE_ICON_SOURCE}
    COMMENT "Rendering the ${size}x${size} application icon"
    VERBATIM)
  list(APPEND BRINDLECOVE_ICONS ${png})
endforeach()
add_custom_target(brindlecove_icons ALL DEPENDS ${BRINDLECOVE_ICONS})
add_dependencies(brindlecove-desktop brindlecove_icons)

# The AppStream metainfo carries the program's version and its release date.
set(BRINDLECOVE_RELEASE_DATE 2026-12-16)
set(BRINDLECOVE_METAINFO ${CMAKE_BINARY_DIR}/desktop/${BRINDLECOVE_APP_ID}.metainfo.xml)
configure_file(resources/desktop/${BRINDLECOVE_APP_ID}.metainfo.xml.in ${BRINDLECOVE_METAINFO}
               @ONLY)

# The manual page and the package's documentation: the copyright, the changelog (both as Debian
# lays them out) and the example settings file that the cards' advice names.
execute_process(COMMAND date -u -R -d ${BRINDLECOVE_RELEASE_DATE}
                OUTPUT_VARIABLE BRINDLECOVE_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(BRINDLECOVE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${BRINDLECOVE_DATA_FOLDER})
set(BRINDLECOVE_GZIPPED)
foreach(page IN ITEMS man/${BRINDLECOVE_DATA_FOLDER}.1 doc/changelog)
  configure_file(resources/${page}.in ${CMAKE_BINARY_DIR}/${page} @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/${page}.gz
    COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/${page}
    DEPENDS ${CMAKE_BINARY_DIR}/${page}
    VERBATIM)
  list(APPEND BRINDLECOVE_GZIPPED ${CMAKE_BINARY_DIR}/${page}.gz)
endforeach()
add_custom_target(brindlecove_docs ALL DEPENDS ${BRINDLECOVE_GZIPPED})

# A test tree's program links the build tree's shared libraries and runs under the sanitizers:
# it is no program to install.
if(BRINDLECOVE_SHARED_CORE)
  install(CODE "message(FATAL_ERROR \"This is a test tree (its libraries are shared and \
sanitized): install the release preset instead, e.g. ./scripts/build release && cmake --install \
build/release\")")
endif()

install(TARGETS brindlecove-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The shipped resources (bundled.env, and what joins it) in the program's own data folder.
install(DIRECTORY resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/${BRINDLECOVE_DATA_FOLDER}
        PATTERN polkit EXCLUDE PATTERN desktop EXCLUDE PATTERN man EXCLUDE PATTERN doc EXCLUDE)
install(FILES ${CMAKE_BINARY_DIR}/man/${BRINDLECOVE_DATA_FOLDER}.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES resources/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz .env.example
        DESTINATION ${BRINDLECOVE_DOC_DIR})
install(FILES resources/desktop/${BRINDLECOVE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${BRINDLECOVE_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${BRINDLECOVE_ICON_THEME} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The polkit action that local authentication checks. polkit reads actions from its own folder
# only, whatever the program's prefix; packagers may point this elsewhere.
set(BRINDLECOVE_POLKIT_ACTIONS_DIR /usr/share/polkit-1/actions
    CACHE STRING "Where the polkit action file is installed")
install(FILES resources/polkit/${BRINDLECOVE_APP_ID}.policy
        DESTINATION "${BRINDLECOVE_POLKIT_ACTIONS_DIR}")

# `cpack -G DEB` in the build folder (./scripts/package): one package for /usr, its dependencies
# read from the shared libraries the program links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BRINDLECOVE_DATA_FOLDER})
set(CPACK_PACKAGE_VENDOR Brindlecove)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brindlecove: a creator's accounts in one window")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Brindlecove gathers a creator's accounts in one window: it signs in to each\nprovider, keeps the tokens in the desktop's keyring and reads channel figures\ninto its page.")
set(CPACK_PACKAGE_HOMEPAGE_URL https://brindlecove.com)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brindlecove <desktop@brindlecove.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every sign-in is kept in a Secret Service; Passwords and Keys (seahorse) is how the page tells a
# person to unlock it, and account names hold emoji, which need a font that draws them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, seahorse, fonts-noto-color-emoji")
# Found in a DESTDIR install and a package alike: the absolute polkit folder is meant.
set(CPACK_WARN_ON_ABSOLUTE_INSTALL_DESTINATION OFF)
include(CPack)
