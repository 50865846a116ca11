# zlib for the WebAssembly build, compiled from the sources of the system's own zlib (Debian's zlib
# source package of the installed version), so that every body the page or the node tool deflates is
# byte for byte the one the native tool writes. `.ci/web` fetches those sources.
set(KV_ZLIB_SOURCE "" CACHE PATH "Folder of the zlib sources that the WebAssembly build compiles")
if(NOT EXISTS "${KV_ZLIB_SOURCE}/deflate.c" OR NOT EXISTS "${KV_ZLIB_SOURCE}/zlib.h")
  message(FATAL_ERROR "KV_ZLIB_SOURCE (\"${KV_ZLIB_SOURCE}\") holds no zlib sources; .ci/web fetches them")
endif()
enable_language(C)
set(kv_zlib_sources adler32.c compress.c crc32.c deflate.c inffast.c inflate.c inftrees.c trees.c uncompr.c
                    zutil.c)
list(TRANSFORM kv_zlib_sources PREPEND ${KV_ZLIB_SOURCE}/)
add_library(kvzlib STATIC ${kv_zlib_sources})
target_include_directories(kvzlib SYSTEM PUBLIC ${KV_ZLIB_SOURCE})
# Debian builds its x86 zlib with UNALIGNED_OK; the same matching code runs here.
target_compile_definitions(kvzlib PRIVATE UNALIGNED_OK)
# zlib's warnings are its own, not the project's.
set_target_properties(kvzlib PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
add_library(ZLIB::ZLIB ALIAS kvzlib)
