# Toolchain of the web preset: the emscripten that `emcc` on PATH belongs to (Debian's package or
# any other installation), so that the preset names no folder of the machine it runs on.
find_program(KV_EMCC emcc)
if(NOT KV_EMCC)
  message(FATAL_ERROR "No emcc on PATH (Debian: emscripten): the web preset builds with emscripten")
endif()
file(REAL_PATH ${KV_EMCC} kv_emcc_file)
get_filename_component(kv_emscripten_root ${kv_emcc_file} DIRECTORY)
include(${kv_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake)

# emcc runs its JavaScript passes under node, which must find their packages (acorn). An
# installation of emscripten carries them in its own node_modules/; Debian's package uses those of
# Debian's node packages, which node finds only through NODE_PATH, so every link is started with it.
if(NOT EXISTS ${kv_emscripten_root}/node_modules/acorn)
  unset(kv_node_packages)
  foreach(folder /usr/share/nodejs /usr/lib/nodejs)
    if(NOT kv_node_packages AND EXISTS ${folder}/acorn/package.json)
      set(kv_node_packages ${folder})
    endif()
  endforeach()
  if(NOT kv_node_packages)
    message(FATAL_ERROR "emscripten's node package acorn is missing (Debian: node-acorn, which emscripten needs)")
  endif()
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${kv_node_packages})
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${kv_node_packages})
endif()
