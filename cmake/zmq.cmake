# ZeroMQ's C library for --publish and uiacq-collect, found with pkg-config
# (Debian: libzmq3-dev). Where it is missing (the cross builds, Windows: no
# libzmq for mingw to link) the program is built without it and --publish
# says so; uiacq-collect is not built.
option(UIACQ_WITH_ZMQ "Build --publish and uiacq-collect where pkg-config finds libzmq" ON)
set(UIACQ_HAVE_ZMQ OFF)
if(UIACQ_WITH_ZMQ AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
    find_package(PkgConfig)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(ZMQ IMPORTED_TARGET libzmq)
    endif()
    if(ZMQ_FOUND)
        set(UIACQ_HAVE_ZMQ ON)
    endif()
endif()
if(UIACQ_HAVE_ZMQ)
    message(STATUS "uiacq: --publish with ZeroMQ ${ZMQ_VERSION}")
else()
    message(STATUS "uiacq: --publish and uiacq-collect left out (libzmq not found or not wanted)")
endif()
