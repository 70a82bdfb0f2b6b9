# Installation and the Debian package.
#   cmake --install build --prefix PREFIX   the programs in PREFIX/bin; under
#       PREFIX/share/qxvm the native stub packages (stubs/), the shipped packages
#       (packages/: the system package and the demos), the project's skin
#       (skin/: config.ini, the image list, the tray icon and the logo) and the
#       terminal's fonts (fonts/), which the programs find from their own folder
#       (qxtest, qxnew, qxvm --init); the documents and an example test in
#       PREFIX/share/doc/qxvm
#   cpack -G DEB --config build/CPackConfig.cmake   qxvm_<version>_<arch>.deb for
#       /usr, written into the build folder wherever cpack runs
include(GNUInstallDirs)

# One version for the programs (--version) and the package.
file(STRINGS ${CMAKE_SOURCE_DIR}/core/qx_cli.h qx_version_line REGEX "kVersion = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" QX_VERSION "${qx_version_line}")

set(qx_docdir ${CMAKE_INSTALL_DATADIR}/doc/qxvm)
install(TARGETS qxvm qxc qxdis qxpack qxtest qxstubs qxnew qximglist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${QX_STUBS_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qxvm/stubs FILES_MATCHING PATTERN "*.qxtar")
# The font tool, and the terminal's fonts it made (qxtest copies them into its working folders).
install(TARGETS qxfont RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/fonts/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qxvm/fonts)
install(FILES ${QX_APP_ARCHIVES} DESTINATION ${CMAKE_INSTALL_DATADIR}/qxvm/packages)
# The skin's files: the list qxcli::kSkinFiles (core/qx_cli.h) names.
set(qx_skin_files config.ini skins.lst icon.ico logo.bmp)
list(TRANSFORM qx_skin_files PREPEND ${CMAKE_BINARY_DIR}/assets/)
install(FILES ${qx_skin_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/qxvm/skin)
install(FILES README.md docs/ARCHITECTURE.md docs/TESTING-APPS.md DESTINATION ${qx_docdir})
install(FILES tools/qxc/README.md DESTINATION ${qx_docdir} RENAME WMLSCRIPT.md)
install(DIRECTORY tools/qxtest/example/ DESTINATION ${qx_docdir}/example)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qxvm)
set(CPACK_PACKAGE_VERSION ${QX_VERSION})
set(CPACK_PACKAGE_VENDOR "QxVM")
set(CPACK_PACKAGE_CONTACT "QxVM developers <dev@qxvm.local>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Virtual machine and terminal emulator for point-of-sale applications")
set(CPACK_PACKAGE_DESCRIPTION
    "Runs, debugs and tests point-of-sale terminal applications written in extended\nWMLScript on a PC: the VM (qxvm), the compiler (qxc), the disassembler (qxdis),\nthe packer (qxpack), the test runner (qxtest), the new-application maker (qxnew),\nthe skin picture packer (qximglist), a demo terminal (qxvm --init DIR) and its skin.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package and cpack's work files go into the build folder, not into the
# folder cpack runs in (the source tree, as the README's command runs it).
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The library packages the programs link against, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# Installs into a temporary prefix and runs the installed programs; outside the
# sanitizer build also makes the .deb, unpacks it and runs the programs from there.
if(QX_SANITIZE OR QX_FUZZ)
  set(qx_install_test_deb 0)
else()
  set(qx_install_test_deb 1)
endif()
add_test(NAME install_and_run
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/install_test.sh ${CMAKE_BINARY_DIR} ${qx_install_test_deb})
set_tests_properties(install_and_run PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
