# libdeflate, which inflates save bodies (zlib still deflates, and answers every stream libdeflate
# does not take). On Linux it is Debian's libdeflate.a (libdeflate-dev), linked in so that the
# released binary needs no libdeflate of the player's machine. For Windows and WebAssembly it is
# compiled from the sources of Debian's libdeflate source package of the installed libdeflate0's
# version, fetched by the configure step with cmake/debian_source.sh into KV_LIBDEFLATE_SOURCE,
# unless that folder holds libdeflate sources of its own (no .installed record of the script). Only
# its decompressor is compiled: nothing else of it is called.
if(WIN32 OR EMSCRIPTEN)
  include(${PROJECT_SOURCE_DIR}/cmake/debian_source.cmake)
  set(KV_LIBDEFLATE_SOURCE "${CMAKE_BINARY_DIR}/libdeflate-source"
      CACHE PATH "Folder of the libdeflate sources that the Windows and WebAssembly builds compile")
  kv_debian_source(KV_LIBDEFLATE_SOURCE libdeflate libdeflate0 lib/deflate_decompress.c libdeflate.h)
  if(EXISTS "${KV_LIBDEFLATE_SOURCE}/.version")
    file(STRINGS "${KV_LIBDEFLATE_SOURCE}/.version" kv_libdeflate_version LIMIT_COUNT 1)
    set(kv_libdeflate_version "Debian's libdeflate ${kv_libdeflate_version}")
  else()
    set(kv_libdeflate_version "libdeflate of KV_LIBDEFLATE_SOURCE")
  endif()
  message(STATUS "libdeflate for this build: ${kv_libdeflate_version} from ${KV_LIBDEFLATE_SOURCE}")
  enable_language(C)
  # The decompressor, its Adler-32, its allocator, and the processor detection that picks their
  # vector code (each file compiles to nothing on a processor it is not for).
  set(kv_libdeflate_sources lib/deflate_decompress.c lib/zlib_decompress.c lib/adler32.c lib/utils.c
                            lib/x86/cpu_features.c lib/arm/cpu_features.c)
  list(TRANSFORM kv_libdeflate_sources PREPEND ${KV_LIBDEFLATE_SOURCE}/)
  add_library(kvlibdeflate STATIC ${kv_libdeflate_sources})
  target_include_directories(kvlibdeflate SYSTEM PUBLIC ${KV_LIBDEFLATE_SOURCE})
  # As libdeflate's own Makefile builds it: optimised, its warnings its own.
  target_compile_options(kvlibdeflate PRIVATE -O2)
  set_target_properties(kvlibdeflate PROPERTIES COMPILE_WARNING_AS_ERROR OFF C_STANDARD 99)
else()
  find_path(KV_LIBDEFLATE_INCLUDE libdeflate.h)
  find_library(KV_LIBDEFLATE_LIBRARY NAMES libdeflate.a)
  if(NOT KV_LIBDEFLATE_INCLUDE OR NOT KV_LIBDEFLATE_LIBRARY)
    message(FATAL_ERROR "libdeflate not found (libdeflate.h and the static libdeflate.a): "
                        "on Debian, apt-get install libdeflate-dev")
  endif()
  add_library(kvlibdeflate STATIC IMPORTED)
  set_target_properties(kvlibdeflate PROPERTIES IMPORTED_LOCATION ${KV_LIBDEFLATE_LIBRARY})
  target_include_directories(kvlibdeflate SYSTEM INTERFACE ${KV_LIBDEFLATE_INCLUDE})
endif()
