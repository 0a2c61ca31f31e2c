# CLI11, the command-line parser of uiacq and the tools (Debian: libcli11-dev).
# Header-only: a native build takes the installed package; a cross build
# (mingw) finds only the target's packages, so there the build host's
# headers serve. Only their CLI/ folder is made visible to it, through a link
# in the build folder, never the rest of the host's include folder.
find_package(CLI11 2.1 CONFIG QUIET)
if(NOT TARGET CLI11::CLI11)
    find_path(UIACQ_CLI11_HOST_INCLUDE_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH)
    if(NOT UIACQ_CLI11_HOST_INCLUDE_DIR)
        message(FATAL_ERROR "CLI11 not found (Debian: apt-get install libcli11-dev; "
                            "or set CLI11_DIR, or UIACQ_CLI11_HOST_INCLUDE_DIR to the folder holding CLI/)")
    endif()
    set(_uiacq_cli11_dir ${PROJECT_BINARY_DIR}/cli11_include)
    file(MAKE_DIRECTORY ${_uiacq_cli11_dir})
    file(CREATE_LINK ${UIACQ_CLI11_HOST_INCLUDE_DIR}/CLI ${_uiacq_cli11_dir}/CLI SYMBOLIC)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_uiacq_cli11_dir})
endif()
