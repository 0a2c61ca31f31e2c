# Read by cpack before it runs a generator. The Debian packages have a
# summary each, the first line of their descriptions (cmake/packaging.cmake):
# with CPack's default summary, which it never puts in front of a
# description, the DEB generator takes that line as it is.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
