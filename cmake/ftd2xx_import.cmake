# uiacq_ftd2xx on Windows: FTDI's FTD2XX.dll, through an import library made
# at build time from our own src/platform/ftd2xx/ftd2xx.def. Nothing of the vendor's
# (header, import library, DLL) is needed to build; at run time the vendor's
# FTD2XX.dll must lie beside uiacq.exe or on the PATH.
#
# MinGW (native or cross): dlltool. MSVC and clang-cl: link.exe /lib.
# 64-bit only (x64, ARM64): there the calls carry no name decoration.

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(FATAL_ERROR
        "uiacq builds for 64-bit Windows only: src/platform/ftd2xx/ftd2xx.def lists the "
        "undecorated names of 64-bit FTD2XX.dll (a 32-bit import library would need "
        "the __stdcall names, FT_Open@8 and so on).")
endif()

set(UIACQ_FTD2XX_DEF ${PROJECT_SOURCE_DIR}/src/platform/ftd2xx/ftd2xx.def)

if(MSVC)
    if(CMAKE_CXX_COMPILER_ARCHITECTURE_ID MATCHES "^(ARM64|arm64)$")
        set(_uiacq_machine ARM64)
    else()
        set(_uiacq_machine X64)
    endif()
    set(UIACQ_FTD2XX_IMPLIB ${CMAKE_CURRENT_BINARY_DIR}/ftd2xx_import/FTD2XX.lib)
    set(_uiacq_implib_command
        ${CMAKE_LINKER} /lib /nologo /machine:${_uiacq_machine}
        /def:${UIACQ_FTD2XX_DEF} /out:${UIACQ_FTD2XX_IMPLIB})
else()
    if(NOT CMAKE_DLLTOOL)
        get_filename_component(_uiacq_compiler_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
        find_program(CMAKE_DLLTOOL
            NAMES ${_CMAKE_TOOLCHAIN_PREFIX}dlltool dlltool
            HINTS ${_uiacq_compiler_dir})
    endif()
    if(NOT CMAKE_DLLTOOL)
        message(FATAL_ERROR "dlltool not found: it makes the import library of FTD2XX.dll.")
    endif()
    set(UIACQ_FTD2XX_IMPLIB ${CMAKE_CURRENT_BINARY_DIR}/ftd2xx_import/libftd2xx.dll.a)
    set(_uiacq_implib_command
        ${CMAKE_DLLTOOL} --input-def ${UIACQ_FTD2XX_DEF} --dllname FTD2XX.dll
        --output-lib ${UIACQ_FTD2XX_IMPLIB})
endif()

add_custom_command(
    OUTPUT ${UIACQ_FTD2XX_IMPLIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/ftd2xx_import
    COMMAND ${_uiacq_implib_command}
    DEPENDS ${UIACQ_FTD2XX_DEF}
    COMMENT "Import library for FTD2XX.dll from ftd2xx.def"
    VERBATIM)

# An interface library with the import library as its source is a build
# target of its own that makes the file; whatever links it links the file
# and is built after it.
add_library(uiacq_ftd2xx INTERFACE ${UIACQ_FTD2XX_IMPLIB})
target_link_libraries(uiacq_ftd2xx INTERFACE uiacq_options ${UIACQ_FTD2XX_IMPLIB})
