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
    package_maintainer_scripts package_install_rule_script PROPERTIES LABELS packaging TIMEOUT 120)

# The JUCE modules that the shipped programs are built from: every module
# reached from them through the libraries they link and the modules those need.
function(qmx_juce_modules_of out)
    set(pending ${ARGN})
    set(seen)
    set(modules)
    while(NOT "${pending}" STREQUAL "")
        list(POP_FRONT pending item)
        if(NOT TARGET "${item}" OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        # A module names the modules it needs without the juce:: prefix.
        if(item MATCHES "^(juce::)?(juce_[a-z_]+)$")
            set(module ${CMAKE_MATCH_2})
            if(EXISTS "${JUCE_MODULES_DIR}/${module}/${module}.h")
                list(APPEND modules ${module})
            endif()
        endif()
        # A library that compiles modules' sources itself names them.
        get_target_property(compiled ${item} QMX_JUCE_COMPILED_MODULES)
        if(compiled)
            list(APPEND modules ${compiled})
        endif()
        get_target_property(type ${item} TYPE)
        set(properties INTERFACE_LINK_LIBRARIES)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            list(APPEND properties LINK_LIBRARIES)
        endif()
        foreach(property ${properties})
            get_target_property(links ${item} ${property})
            foreach(link ${links})
                # $<LINK_ONLY:name> and the like: the name inside.
                string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
                list(APPEND pending ${link})
            endforeach()
        endforeach()
    endwhile()
    list(REMOVE_DUPLICATES modules)
    list(SORT modules)
    set(${out} ${modules} PARENT_SCOPE)
endfunction()
qmx_juce_modules_of(QMX_JUCE_MODULES ${QMX_PROGRAMS})

add_test(NAME package_copyright
    COMMAND ${QMX_PACKAGING_TESTS}/copyright.sh ${PROJECT_SOURCE_DIR}/packaging/copyright ${QMX_DEB_FILE}
            ${JUCE_MODULES_DIR} ${QMX_JUCE_MODULES})
add_test(NAME package_lintian
    COMMAND ${QMX_PACKAGING_TESTS}/lintian.sh ${QMX_DEB_FILE} ${PROJECT_SOURCE_DIR}/packaging/lintian-accepted.txt)
add_test(NAME package_file_list
    COMMAND ${QMX_PACKAGING_TESTS}/file-list.sh ${QMX_DEB_FILE} ${QMX_PACKAGING_DIR}/package-files.txt)
add_test(NAME package_opens_update_files
    COMMAND ${QMX_PACKAGING_TESTS}/mime-association.sh ${QMX_DEB_FILE} ${QMX_MIME_TYPE} ${QMX_APP_ID}.desktop)
add_test(NAME package_libraries_everywhere
    COMMAND ${QMX_PACKAGING_TESTS}/libraries-everywhere.sh ${QMX_DEB_FILE} ${QMX_PORTABLE_FILE}
            ${QMX_PACKAGING_TESTS}/common-libraries.txt)
set_tests_properties(package_copyright package_lintian package_file_list package_opens_update_files
    package_libraries_everywhere PROPERTIES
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
# Docks tie the packaged updater's window to its launcher by its class.
add_test(NAME package_window_class
    COMMAND ${QMX_PACKAGING_TESTS}/window-class.sh ${QMX_DEB_FILE} ${QMX_APP_ID}.desktop)
set_tests_properties(package_window_class PROPERTIES
    FIXTURES_REQUIRED qmx_packages LABELS "packaging;e2e" TIMEOUT 120)
set_tests_properties(package_deb_transfer_e2e package_portable_transfer_e2e PROPERTIES
    FIXTURES_REQUIRED qmx_packages LABELS "packaging;e2e" COST 15 TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0")
