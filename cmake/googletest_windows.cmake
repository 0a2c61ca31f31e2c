# GoogleTest for the Windows build: the installed package where there is one
# (vcpkg, MSYS2, a native install), otherwise built from source as part of
# this build. Debian's googletest package ships the sources in
# /usr/src/googletest, and there is no mingw build of the library to install,
# so the cross build always takes this second road.

find_package(GTest QUIET)

if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gtest_main)
    set(UIACQ_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
        "GoogleTest sources, built with the Windows tests when no GoogleTest package is found")
    if(NOT EXISTS ${UIACQ_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR
            "GoogleTest: no package found and no sources in ${UIACQ_GOOGLETEST_SOURCE_DIR} "
            "(install Debian's googletest, or set UIACQ_GOOGLETEST_SOURCE_DIR).")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # MSVC: the same run-time library (/MD) as our own targets.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(${UIACQ_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
    endif()
    if(NOT TARGET GTest::gtest_main)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
endif()
