# zlib for the WebAssembly build, compiled from the sources of the system's own zlib (Debian's zlib
# source package of the installed version, or the newest other version served when that one's
# sources are not), so that every body the page or the node tool deflates is byte for byte the one
# the native tool writes; the byte-exact deflate tables run against the node-run tool check it. The
# configure step fetches them with cmake/debian_source.sh into KV_ZLIB_SOURCE, unless that folder holds
# zlib sources of its own (no .installed record of the script), which are then compiled as they are.
set(KV_ZLIB_SOURCE "${CMAKE_BINARY_DIR}/zlib-source" CACHE PATH "Folder of the zlib sources that the WebAssembly build compiles")
include(${PROJECT_SOURCE_DIR}/cmake/debian_source.cmake)
kv_debian_source(KV_ZLIB_SOURCE zlib zlib1g deflate.c zlib.h)
# The version compiled, in the configure output and in the build folder's zlib-version.txt.
if(EXISTS "${KV_ZLIB_SOURCE}/.version")
  file(STRINGS "${KV_ZLIB_SOURCE}/.version" kv_zlib_version LIMIT_COUNT 1)
  file(STRINGS "${KV_ZLIB_SOURCE}/.installed" kv_zlib_installed LIMIT_COUNT 1)
  set(kv_zlib_version "Debian's zlib ${kv_zlib_version} (zlib1g ${kv_zlib_installed} installed)")
else()
  file(STRINGS "${KV_ZLIB_SOURCE}/zlib.h" kv_zlib_version REGEX "#define ZLIB_VERSION ")
  string(REGEX REPLACE ".*\"(.*)\".*" "zlib \\1 of KV_ZLIB_SOURCE" kv_zlib_version "${kv_zlib_version}")
endif()
message(STATUS "zlib for the WebAssembly build: ${kv_zlib_version} from ${KV_ZLIB_SOURCE}")
file(WRITE ${CMAKE_BINARY_DIR}/zlib-version.txt "${kv_zlib_version}\n")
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
