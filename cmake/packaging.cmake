# Installing the programs, the udev rule and the README, and the packages:
# the Debian package (cpack -G DEB) on Linux, a zip (cpack -G ZIP) of the
# Windows build. The test programs have no install rule.
include(GNUInstallDirs)

set(UIACQ_PACKAGE_MAINTAINER "uiacq maintainers <maintainers@users.noreply.c-seed-a1872885.example>")

if(WIN32)
    # The zip: the two programs with the README and the LICENSE, side by side.
    install(TARGETS uiacq uiacq-compare RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
    # HDF5's DLL beside uiacq.exe, with its license (whose notice binary
    # copies must carry), where the build has one (cmake/hdf5.cmake).
    if(UIACQ_HDF5_DLL)
        install(FILES ${UIACQ_HDF5_DLL} DESTINATION .)
        install(FILES ${UIACQ_HDF5_WINDOWS_PREFIX}/share/COPYING DESTINATION . RENAME LICENSE-HDF5)
    endif()
else()
    install(TARGETS uiacq uiacq-compare RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(TARGET uiacq-emulate)
        install(TARGETS uiacq-emulate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    if(TARGET uiacq-hdf5)
        # The module of --format hdf5, where the installed program looks for it.
        install(TARGETS uiacq-hdf5 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/uiacq/modules)
    endif()
    # The build's copy, which has the version in it (tools/plot/CMakeLists.txt).
    install(PROGRAMS ${PROJECT_BINARY_DIR}/uiacq-plot DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Its reader of HDF5 files, run by python3 (no program of its own).
    install(FILES ${PROJECT_SOURCE_DIR}/tools/plot/uiacq-plot-hdf5.py DESTINATION ${CMAKE_INSTALL_DATADIR}/uiacq)

    # udev reads its rules from lib/udev/rules.d under /usr and /usr/local,
    # never from a multiarch library folder.
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-uiacq-ftdi.rules
            DESTINATION lib/udev/rules.d)

    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # A systemd unit for unattended runs and a timer that starts it nightly,
    # to copy and adapt.
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/examples/uiacq.service
                  ${PROJECT_SOURCE_DIR}/packaging/examples/uiacq.timer
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
    # The pictures and notes the README links to.
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
            FILES_MATCHING PATTERN "*.png" PATTERN "*.md")

    # The license in Debian's machine-readable form (the LICENSE file's text),
    # and the package's changelog, compressed as Debian wants it (gzip -9n:
    # no name, no time stamp).
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
    set(UIACQ_DEBIAN_RELEASE 1)
    file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian _uiacq_changelog_top LIMIT_COUNT 1)
    if(NOT _uiacq_changelog_top MATCHES "^uiacq \\(${PROJECT_VERSION}-${UIACQ_DEBIAN_RELEASE}\\) ")
        message(FATAL_ERROR "packaging/changelog.Debian: the first entry is not version "
                            "${PROJECT_VERSION}-${UIACQ_DEBIAN_RELEASE}: ${_uiacq_changelog_top}")
    endif()
    find_program(UIACQ_GZIP gzip REQUIRED)
    set(_uiacq_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
    add_custom_command(
        OUTPUT ${_uiacq_changelog}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
        COMMAND ${UIACQ_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian > ${_uiacq_changelog}
        DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian
        COMMENT "changelog.Debian.gz"
        VERBATIM)
    add_custom_target(uiacq_changelog ALL DEPENDS ${_uiacq_changelog})
    install(FILES ${_uiacq_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME uiacq)
endif()

set(CPACK_PACKAGE_NAME uiacq)
set(CPACK_PACKAGE_VENDOR "the uiacq developers")
set(CPACK_PACKAGE_CONTACT ${UIACQ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "data acquisition from a measuring device on an FTDI USB-to-serial link")
# Lines of at most 80 characters: they stand in the package's description as
# they are.
set(CPACK_PACKAGE_DESCRIPTION [=[
uiacq receives the packages a measuring device streams over an FTDI
USB-to-serial link at 950000 baud, decodes each one twice (the direct and the
old decoder) and writes both results as text files under ./data/.

The package also holds uiacq-compare, which sets the two decodings side by
side, uiacq-plot, which draws a package with gnuplot, uiacq-emulate, a device
emulator on a pseudo-terminal, and a udev rule for FTDI serial ports.]=])
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    # uiacq-VERSION-win64.zip, its files in a folder of that name.
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
else()
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_RELEASE ${UIACQ_DEBIAN_RELEASE})
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${UIACQ_PACKAGE_MAINTAINER})
    set(CPACK_DEBIAN_PACKAGE_SECTION science)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnuplot-nox)
    # uiacq-plot reads a run's HDF5 file with Python's h5py.
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-h5py)
endif()

include(CPack)
