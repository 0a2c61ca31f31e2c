// The live page's files, embedded in the module at build time
// (cmake/embed_files.cmake makes their source): the page itself and the
// plotting library it uses, so that the browser asks no other host.
#pragma once

#include <cstddef>

extern const char HTTP_PAGE_HTML[];
extern const std::size_t HTTP_PAGE_HTML_SIZE;
extern const char HTTP_PAGE_UPLOT_JS[];
extern const std::size_t HTTP_PAGE_UPLOT_JS_SIZE;
extern const char HTTP_PAGE_UPLOT_CSS[];
extern const std::size_t HTTP_PAGE_UPLOT_CSS_SIZE;
