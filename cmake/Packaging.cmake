# What a Linux desktop needs besides the programs, made from the build
# settings (USB IDs, version), and the two ways the updater is handed out:
# a Debian package and a portable folder (.tar.gz).
#
#   cmake --build BUILD_DIR --target packages
#
# writes both into BUILD_DIR/packages/.

set(QMX_APP_ID "org.qmxupdater.QMXUpdateProgram" CACHE STRING
    "Reverse-DNS id of the program: desktop entry, icon and AppStream metainfo")
set(QMX_HOMEPAGE_URL "https://qmxupdater.org" CACHE STRING "The program's homepage")
set(QMX_SCREENSHOT_URL "${QMX_HOMEPAGE_URL}/screenshots" CACHE STRING
    "Where the pictures in packaging/screenshots/ are published")
set(QMX_MAINTAINER "QMXUpdateProgram developers <maintainers@qmxupdater.org>" CACHE STRING
    "Maintainer of the Debian package")
set(QMX_PACKAGE_NAME "qmx-update-program")
set(QMX_MIME_TYPE "application/x-qmx-t4-update")
set(QMX_RELEASE_DATE "2026-12-16")
set(QMX_RELEASE_DATE_RFC2822 "Wed, 16 Dec 2026 00:00:00 +0000")
set(QMX_ICON_SIZES 16 24 32 48 64 128 256)
# The programs both ways of handing the updater out carry.
set(QMX_PROGRAMS QMXUpdateProgram qmx-update upd-inspect)

# udev's own rules folder on this distribution (/lib/udev or /usr/lib/udev).
pkg_get_variable(QMX_UDEV_DIR udev udevdir)
if(NOT QMX_UDEV_DIR)
    set(QMX_UDEV_DIR "/lib/udev")
    message(STATUS "udev.pc not found: the package puts the udev rule under ${QMX_UDEV_DIR}")
endif()
set(QMX_UDEV_RULES_DIR "${QMX_UDEV_DIR}/rules.d")

# Kernel modaliases spell the IDs in upper case.
string(TOUPPER "${QMX_RULE_VENDOR_ID}" QMX_MODALIAS_VENDOR_ID)
string(TOUPPER "${QMX_RULE_PRODUCT_ID}" QMX_MODALIAS_PRODUCT_ID)

set(QMX_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
set(QMX_DESKTOP_FILE ${QMX_PACKAGING_DIR}/${QMX_APP_ID}.desktop)
set(QMX_METAINFO_FILE ${QMX_PACKAGING_DIR}/${QMX_APP_ID}.metainfo.xml)
set(QMX_MIME_FILE ${QMX_PACKAGING_DIR}/${QMX_APP_ID}.xml)
set(QMX_PORTABLE_README ${QMX_PACKAGING_DIR}/README)
configure_file(${PROJECT_SOURCE_DIR}/packaging/app.desktop.in ${QMX_DESKTOP_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/app.metainfo.xml.in ${QMX_METAINFO_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/mime.xml.in ${QMX_MIME_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/README.portable.in ${QMX_PORTABLE_README} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${QMX_PACKAGING_DIR}/changelog @ONLY)

# Debian wants manual pages and changelogs compressed; -n keeps the output
# the same from build to build.
set(QMX_MAN_PAGES)
set(QMX_COMPRESSED)
foreach(page ${QMX_PROGRAMS})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${page}.1.in ${QMX_PACKAGING_DIR}/${page}.1 @ONLY)
    list(APPEND QMX_MAN_PAGES ${QMX_PACKAGING_DIR}/${page}.1.gz)
endforeach()
foreach(file ${QMX_MAN_PAGES} ${QMX_PACKAGING_DIR}/changelog.gz)
    string(REGEX REPLACE "\\.gz$" "" plain ${file})
    add_custom_command(OUTPUT ${file}
        COMMAND gzip -9nkf ${plain}
        DEPENDS ${plain}
        VERBATIM)
    list(APPEND QMX_COMPRESSED ${file})
endforeach()

set(QMX_ICON_DIR ${QMX_PACKAGING_DIR}/icons)
set(QMX_ICON_FILES ${QMX_ICON_DIR}/scalable/${QMX_APP_ID}.svg)
foreach(size ${QMX_ICON_SIZES})
    list(APPEND QMX_ICON_FILES ${QMX_ICON_DIR}/${size}x${size}/${QMX_APP_ID}.png)
endforeach()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${QMX_ICON_FILES}
    COMMAND Python3::Interpreter -B ${PROJECT_SOURCE_DIR}/packaging/draw-icon.py
            ${QMX_ICON_DIR} ${QMX_APP_ID} ${QMX_ICON_SIZES}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/draw-icon.py ${PROJECT_SOURCE_DIR}/tools/pngdraw.py
    COMMENT "Drawing the program's icon"
    VERBATIM)
add_custom_target(qmx_desktop_files ALL DEPENDS ${QMX_ICON_FILES} ${QMX_COMPRESSED})

# The Debian package (component "package").
install(TARGETS ${QMX_PROGRAMS} RUNTIME DESTINATION bin COMPONENT package)
install(FILES ${QMX_UDEV_RULE} DESTINATION ${QMX_UDEV_RULES_DIR} COMPONENT package)
install(FILES ${QMX_DESKTOP_FILE} DESTINATION share/applications COMPONENT package)
install(FILES ${QMX_METAINFO_FILE} DESTINATION share/metainfo COMPONENT package)
install(FILES ${QMX_MIME_FILE} DESTINATION share/mime/packages COMPONENT package)
install(FILES ${QMX_MAN_PAGES} DESTINATION share/man/man1 COMPONENT package)
install(FILES ${QMX_ICON_DIR}/scalable/${QMX_APP_ID}.svg
    DESTINATION share/icons/hicolor/scalable/apps COMPONENT package)
foreach(size ${QMX_ICON_SIZES})
    install(FILES ${QMX_ICON_DIR}/${size}x${size}/${QMX_APP_ID}.png
        DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT package)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${QMX_PACKAGING_DIR}/changelog.gz
    DESTINATION share/doc/${QMX_PACKAGE_NAME} COMPONENT package)

# The portable folder (component "portable"): everything at its top, where
# the update file goes too, with the licences that the package keeps in
# /usr/share/doc and /usr/share/common-licenses.
install(TARGETS ${QMX_PROGRAMS} RUNTIME DESTINATION . COMPONENT portable)
install(FILES ${QMX_UDEV_RULE} ${QMX_PORTABLE_README} ${PROJECT_SOURCE_DIR}/packaging/copyright
    ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT portable)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/install-udev-rule.sh DESTINATION . COMPONENT portable)

execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE QMX_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT QMX_DEB_ARCH)
    set(QMX_DEB_ARCH amd64)
endif()
set(QMX_PACKAGES_DIR ${PROJECT_BINARY_DIR}/packages)
set(QMX_DEB_FILE ${QMX_PACKAGES_DIR}/${QMX_PACKAGE_NAME}_${PROJECT_VERSION}_${QMX_DEB_ARCH}.deb)
set(QMX_PORTABLE_NAME QMXUpdateProgram-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(QMX_PORTABLE_FILE ${QMX_PACKAGES_DIR}/${QMX_PORTABLE_NAME}.tar.gz)

set(CPACK_PACKAGE_NAME ${QMX_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QMXUpdateProgram developers")
set(CPACK_PACKAGE_CONTACT ${QMX_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the QMX-T4 DJ controller")
set(CPACK_PACKAGE_DIRECTORY ${QMX_PACKAGES_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};package;/")
# The udev rules folder is outside the /usr prefix: install into a staging
# root, never onto the building machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME ${QMX_PACKAGE_NAME}_${PROJECT_VERSION}_${QMX_DEB_ARCH}.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QMX_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QMX_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The screens are laid out for Arial's metrics (Liberation Sans) and need a CJK
# font for Chinese, Japanese and Korean; the file chooser is the desktop's own
# where zenity or kdialog is installed. The program still runs without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, fonts-noto-cjk | fonts-wqy-microhei, zenity | kdialog")
# The summary above is the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Sends a firmware update package to a QMX-T4 USB DJ controller in its update
mode, after checking the whole package (eight checksummed blocks and a
version number). The window guides the user in twelve languages, shows the
controller's firmware version beside the package's and follows the transfer
with a progress bar.
.
The package installs a udev rule that lets the user at the seat open the
controller's hidraw device node, and opens QMX-T4 update files from the
file manager. qmx-update does the same update from the command line, with
no display; upd-inspect checks an update file without a controller.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# The portable folder has a configuration of its own: the same settings,
# another component, an archive with one top folder.
set(QMX_PORTABLE_CONFIG ${PROJECT_BINARY_DIR}/CPackPortableConfig.cmake)
file(CONFIGURE OUTPUT ${QMX_PORTABLE_CONFIG} CONTENT [[
include("${CMAKE_CURRENT_LIST_DIR}/CPackConfig.cmake")
set(CPACK_GENERATOR TGZ)
set(CPACK_INSTALL_CMAKE_PROJECTS "@PROJECT_BINARY_DIR@;@PROJECT_NAME@;portable;/")
set(CPACK_SET_DESTDIR OFF)
set(CPACK_INSTALL_PREFIX /)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_FILE_NAME "@QMX_PORTABLE_NAME@")
]] @ONLY)

add_custom_target(packages
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${QMX_PORTABLE_CONFIG}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Building the Debian package and the portable folder"
    VERBATIM)
add_dependencies(packages ${QMX_PROGRAMS} qmx_desktop_files)
