# The Debian package: cpack -G DEB in the build folder. Its dependencies are
# computed from the binaries (dpkg-shlibdeps); what they load at run time
# without linking (Qt's platform plugins) is named here.
set(CPACK_PACKAGE_NAME vardenix)
set(CPACK_PACKAGE_VENDOR Tallowmere)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check many XML files for well-formedness in one go")
set(CPACK_PACKAGE_DESCRIPTION
    "Vardenix collects XML files in a queue (open dialog, folder trees, drag and\n"
    "drop), checks them all for well-formedness and lists the valid files and the\n"
    "invalid ones with the parser's error record. Either list can be saved.\n"
    "vardenix-check brings the same check to scripts and CI pipelines.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Vardenix support <${VARDENIX_SUPPORT_ADDRESS}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vardenix.example/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
