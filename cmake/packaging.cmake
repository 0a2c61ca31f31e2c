# Installing the programs, the udev rule and the README, and the packages:
# the Debian packages (cpack -G DEB) on Linux, a zip (cpack -G ZIP) of the
# Windows build. The test programs have no install rule.
#
# On Linux the files come in two components, one Debian package each: uiacq
# (the programs and all the rest) and hdf5, the package uiacq-hdf5 with the
# two modules that link HDF5's C library (uiacq's --format hdf5 and
# uiacq-compare's reading of HDF5 files), so that uiacq installs without
# HDF5 and the dozens of libraries it pulls in.
include(GNUInstallDirs)

set(UIACQ_PACKAGE_MAINTAINER "uiacq maintainers <maintainers@users.noreply.c-seed-a1872885.example>")

if(WIN32)
    # The zip: the two programs with the README and the LICENSE, side by side.
    install(TARGETS uiacq uiacq-compare RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
    # The two HDF5 modules and HDF5's DLL beside uiacq.exe, with HDF5's
    # license (whose notice binary copies must carry), where the build has
    # HDF5 (cmake/hdf5.cmake).
    if(UIACQ_HDF5_DLL)
        install(TARGETS uiacq-hdf5 uiacq-compare-hdf5 LIBRARY DESTINATION .)
        install(FILES ${UIACQ_HDF5_DLL} DESTINATION .)
        install(FILES ${UIACQ_HDF5_WINDOWS_PREFIX}/share/COPYING DESTINATION . RENAME LICENSE-HDF5)
    endif()
else()
    # Every install rule names its component (the manual pages' too,
    # man/CMakeLists.txt): one without would make a package of its own.
    install(TARGETS uiacq uiacq-compare RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT uiacq)
    if(TARGET uiacq-emulate)
        install(TARGETS uiacq-emulate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT uiacq)
    endif()
    # The modules of --format hdf5 and of uiacq-compare's HDF5 files, where
    # the installed programs look for them: the package uiacq-hdf5, in a
    # build with HDF5.
    set(_uiacq_hdf5_package OFF)
    foreach(_uiacq_module uiacq-hdf5 uiacq-compare-hdf5)
        if(TARGET ${_uiacq_module})
            install(TARGETS ${_uiacq_module} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/uiacq/modules
                    COMPONENT hdf5)
            set(_uiacq_hdf5_package ON)
        endif()
    endforeach()
    # --publish's module and uiacq-collect, which link ZeroMQ (and the
    # collector HDF5): the package uiacq-zmq, in a build with both.
    set(_uiacq_zmq_package OFF)
    if(TARGET uiacq-zmq AND TARGET uiacq-collect)
        install(TARGETS uiacq-zmq LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/uiacq/modules COMPONENT zmq)
        install(TARGETS uiacq-collect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT zmq)
        set(_uiacq_zmq_package ON)
    endif()
    # The module of --http, which links cpp-httplib (and through it OpenSSL,
    # zlib and brotli): the package uiacq-http, in a build with cpp-httplib.
    set(_uiacq_http_package OFF)
    if(TARGET uiacq-http)
        install(TARGETS uiacq-http LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/uiacq/modules COMPONENT http)
        set(_uiacq_http_package ON)
    endif()
    # The build's copy, which has the version in it (tools/plot/CMakeLists.txt).
    install(PROGRAMS ${PROJECT_BINARY_DIR}/uiacq-plot DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT uiacq)
    # Its reader of HDF5 files, run by python3 (no program of its own; h5py,
    # not the modules, reads the file).
    install(FILES ${PROJECT_SOURCE_DIR}/tools/plot/uiacq-plot-hdf5.py DESTINATION ${CMAKE_INSTALL_DATADIR}/uiacq
            COMPONENT uiacq)

    # udev reads its rules from lib/udev/rules.d under /usr and /usr/local,
    # never from a multiarch library folder.
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-uiacq-ftdi.rules
            DESTINATION lib/udev/rules.d COMPONENT uiacq)

    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT uiacq)
    # A systemd unit for unattended runs and a timer that starts it nightly,
    # to copy and adapt.
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/examples/uiacq.service
                  ${PROJECT_SOURCE_DIR}/packaging/examples/uiacq.timer
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT uiacq)
    # The pictures and notes the README links to.
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
            COMPONENT uiacq FILES_MATCHING PATTERN "*.png" PATTERN "*.md")

    # The license in Debian's machine-readable form (the LICENSE file's text),
    # and the packages' changelog, compressed as Debian wants it (gzip -9n:
    # no name, no time stamp): in the documentation folder of each package.
    set(_uiacq_hdf5_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/uiacq-hdf5)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT uiacq)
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
    install(FILES ${_uiacq_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT uiacq)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME uiacq COMPONENT uiacq)
    if(_uiacq_hdf5_package)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_uiacq_changelog}
                DESTINATION ${_uiacq_hdf5_docdir} COMPONENT hdf5)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides-hdf5
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME uiacq-hdf5 COMPONENT hdf5)
    endif()
    if(_uiacq_zmq_package)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_uiacq_changelog}
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/uiacq-zmq COMPONENT zmq)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides-zmq
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME uiacq-zmq COMPONENT zmq)
    endif()
    if(_uiacq_http_package)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_uiacq_changelog}
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/uiacq-http COMPONENT http)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides-http
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME uiacq-http COMPONENT http)
    endif()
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
emulator on a pseudo-terminal, and a udev rule for FTDI serial ports. The
HDF5 output (uiacq --format hdf5) and uiacq-compare's reading of HDF5 files
come with the package uiacq-hdf5.]=])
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
    # One package per component: uiacq_VERSION_ARCH.deb and
    # uiacq-hdf5_VERSION_ARCH.deb.
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_UIACQ_PACKAGE_NAME uiacq)
    set(CPACK_DEBIAN_HDF5_PACKAGE_NAME uiacq-hdf5)
    set(CPACK_DEBIAN_ZMQ_PACKAGE_NAME uiacq-zmq)
    # --publish's module and uiacq-collect belong to the programs of the same
    # build; dpkg-shlibdeps adds ZeroMQ's and HDF5's libraries.
    set(CPACK_DEBIAN_ZMQ_PACKAGE_DEPENDS "uiacq (= ${PROJECT_VERSION}-${UIACQ_DEBIAN_RELEASE})")
    set(CPACK_DEBIAN_ZMQ_DESCRIPTION [=[
ZeroMQ publishing and collecting for uiacq
The module of uiacq --publish ENDPOINT, which sends every package of a run
as it comes to a ZeroMQ PUB socket (for analysis, dashboards, central
storage), and uiacq-collect, which subscribes to one or more such benches
and writes each run it hears into an HDF5 file as uiacq --format hdf5 does.]=])
    set(CPACK_DEBIAN_HTTP_PACKAGE_NAME uiacq-http)
    # Each package's summary is the first line of its description
    # (packaging/cpack_options.cmake).
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_options.cmake)
    set(CPACK_DEBIAN_UIACQ_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
    if(_uiacq_hdf5_package)
        set(CPACK_DEBIAN_UIACQ_PACKAGE_RECOMMENDS "gnuplot-nox, uiacq-hdf5")
    else()  # a build without HDF5: no package uiacq-hdf5
        set(CPACK_DEBIAN_UIACQ_PACKAGE_RECOMMENDS gnuplot-nox)
    endif()
    # uiacq-plot reads a run's HDF5 file with Python's h5py.
    set(CPACK_DEBIAN_UIACQ_PACKAGE_SUGGESTS python3-h5py)
    if(_uiacq_http_package)
        set(CPACK_DEBIAN_UIACQ_PACKAGE_SUGGESTS "python3-h5py, uiacq-http")
    endif()
    # The modules belong to the programs of the same build; dpkg-shlibdeps
    # adds HDF5's library.
    set(CPACK_DEBIAN_HDF5_PACKAGE_DEPENDS "uiacq (= ${PROJECT_VERSION}-${UIACQ_DEBIAN_RELEASE})")
    set(CPACK_DEBIAN_HDF5_DESCRIPTION [=[
HDF5 output and reading for uiacq
The two modules of uiacq that link HDF5's C library: the output of
uiacq --format hdf5, which writes a whole run into one HDF5 file, and
uiacq-compare's reading of such a file. uiacq loads them only when it is
asked for HDF5; without this package it writes and compares text files.]=])
    set(CPACK_DEBIAN_HTTP_PACKAGE_DEPENDS "uiacq (= ${PROJECT_VERSION}-${UIACQ_DEBIAN_RELEASE})")
    set(CPACK_DEBIAN_HTTP_DESCRIPTION [=[
live page and metrics of a uiacq run over HTTP
The module of uiacq --http, which links cpp-httplib: a read-only HTTP server
for the whole run with a live page (the latest package plotted, with uPlot
embedded), a JSON status, a Server-Sent Events stream of the packages and
Prometheus metrics. uiacq loads it only when it is asked for --http.]=])
endif()

include(CPack)
