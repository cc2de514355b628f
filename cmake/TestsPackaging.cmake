# The Debian package and the portable folder as a user gets them: built
# first (fixture qmx_packages), then checked with the distribution's own
# tools, unpacked away from the build tree and run against the mocked
# controller.
find_program(QMX_DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
find_program(QMX_APPSTREAMCLI appstreamcli REQUIRED)

set(QMX_PACKAGING_TESTS ${PROJECT_SOURCE_DIR}/tests/packaging)
configure_file(${QMX_PACKAGING_TESTS}/package-files.txt.in ${QMX_PACKAGING_DIR}/package-files.txt @ONLY)

add_test(NAME package_build
    COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target packages)
set_tests_properties(package_build PROPERTIES
    FIXTURES_SETUP qmx_packages LABELS packaging TIMEOUT 600)

add_test(NAME package_desktop_entry_valid
    COMMAND ${QMX_DESKTOP_FILE_VALIDATE} ${QMX_DESKTOP_FILE})
add_test(NAME package_metainfo_valid
    COMMAND ${QMX_APPSTREAMCLI} validate --no-net --explain ${QMX_METAINFO_FILE})
add_test(NAME package_man_pages_render
    COMMAND ${QMX_PACKAGING_TESTS}/man-pages-render.sh ${QMX_MAN_PAGES})
add_test(NAME package_maintainer_scripts
    COMMAND ${QMX_PACKAGING_TESTS}/maintainer-scripts.sh
            ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
add_test(NAME package_install_rule_script
    COMMAND ${QMX_PACKAGING_TESTS}/install-rule-script.sh ${PROJECT_SOURCE_DIR}/packaging/install-udev-rule.sh)
set_tests_properties(package_desktop_entry_valid package_metainfo_valid package_man_pages_render
    package_maintainer_scripts package_install_rule_script PROPERTIES LABELS packaging)

add_test(NAME package_lintian
    COMMAND ${QMX_PACKAGING_TESTS}/lintian.sh ${QMX_DEB_FILE} ${PROJECT_SOURCE_DIR}/packaging/lintian-accepted.txt)
add_test(NAME package_file_list
    COMMAND ${QMX_PACKAGING_TESTS}/file-list.sh ${QMX_DEB_FILE} ${QMX_PACKAGING_DIR}/package-files.txt)
add_test(NAME package_opens_update_files
    COMMAND ${QMX_PACKAGING_TESTS}/mime-association.sh ${QMX_DEB_FILE} ${QMX_MIME_TYPE} ${QMX_APP_ID}.desktop)
set_tests_properties(package_lintian package_file_list package_opens_update_files PROPERTIES
    FIXTURES_REQUIRED qmx_packages LABELS packaging TIMEOUT 300)

# The updater from each, clicked through a whole transfer by the end-to-end
# harness: from the unpacked package with the update file named on the
# command line, from the unpacked folder with the file beside the program.
add_test(NAME package_deb_transfer_e2e
    COMMAND ${QMX_PACKAGING_TESTS}/transfer-from-package.sh deb ${QMX_DEB_FILE}
            $<TARGET_FILE:qmx_hid_transfer_run> ${PROJECT_BINARY_DIR}/artifacts/package-deb)
add_test(NAME package_portable_transfer_e2e
    COMMAND ${QMX_PACKAGING_TESTS}/transfer-from-package.sh portable ${QMX_PORTABLE_FILE}
            $<TARGET_FILE:qmx_hid_transfer_run> ${PROJECT_BINARY_DIR}/artifacts/package-portable)
set_tests_properties(package_deb_transfer_e2e package_portable_transfer_e2e PROPERTIES
    FIXTURES_REQUIRED qmx_packages LABELS "packaging;e2e" RUN_SERIAL TRUE TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0")
