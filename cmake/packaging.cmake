# Installing the programs, the udev rule and the README, and the Debian
# package (cpack -G DEB). The test programs have no install rule.
include(GNUInstallDirs)

install(TARGETS uiacq uiacq-compare RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET uiacq-emulate)
    install(TARGETS uiacq-emulate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/plot/uiacq-plot DESTINATION ${CMAKE_INSTALL_BINDIR})

if(UNIX AND NOT APPLE)
    # udev reads its rules from lib/udev/rules.d under /usr and /usr/local,
    # never from a multiarch library folder.
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-uiacq-ftdi.rules
            DESTINATION lib/udev/rules.d)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pictures and notes the README links to.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.png" PATTERN "*.md")

set(CPACK_PACKAGE_NAME uiacq)
set(CPACK_PACKAGE_VENDOR "uiacq developers")
set(CPACK_PACKAGE_CONTACT "uiacq developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Data acquisition from a measuring device on an FTDI USB-to-serial link")
set(CPACK_PACKAGE_DESCRIPTION
    "uiacq receives the packages a measuring device streams over an FTDI USB-to-serial link at 950000 baud, decodes each twice (the direct and the old decoder) and writes both results as text files under ./data/. With uiacq-compare, which sets the two decodings side by side, uiacq-plot, which draws a package (with gnuplot), uiacq-emulate, a device emulator on a pseudo-terminal, and a udev rule for FTDI serial ports.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnuplot-nox)

include(CPack)
