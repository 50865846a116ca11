# Readies the Wine prefix the Windows tests run in: created when missing, and given the null
# graphics driver, without which Wine has no display for a console window of a process's own.
# Usage: cmake "-DKV_EMULATOR=env;...;WINEPREFIX=DIR;...;wine" -P wine_prefix.cmake
# (KV_EMULATOR is the build's CMAKE_CROSSCOMPILING_EMULATOR, the Wine settings included).
if(NOT KV_EMULATOR)
  message(FATAL_ERROR "KV_EMULATOR is not set")
endif()
set(prefix "")
set(environment "")
foreach(word IN LISTS KV_EMULATOR)
  if(word MATCHES "^WINEPREFIX=(.*)$")
    set(prefix "${CMAKE_MATCH_1}")
  endif()
  if(word MATCHES "^[A-Z]+=")
    list(APPEND environment "${word}")
  endif()
endforeach()
if(prefix STREQUAL "")
  message(FATAL_ERROR "the emulator sets no WINEPREFIX: ${KV_EMULATOR}")
endif()

# wineboot and wineserver under the same settings as the tests; what a failed one printed is shown.
function(kv_run)
  execute_process(COMMAND env ${environment} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(STATUS "${ARGN} ended with ${status}:\n${output}")
  endif()
  set(status ${status} PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${prefix}/system.reg")
  kv_run(wineboot --init)
  kv_run(wineserver -w)
  if(NOT EXISTS "${prefix}/user.reg")
    message(FATAL_ERROR "wineboot made no Wine prefix in ${prefix} (its lines above say why); "
                        "rm -rf ${prefix} starts afresh")
  endif()
  message(STATUS "Wine prefix created in ${prefix}")
endif()
file(READ "${prefix}/user.reg" registry)
if(NOT registry MATCHES "\"Graphics\"=\"null\"")
  kv_run(${KV_EMULATOR} reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "wine reg add failed (${status}): the window tests cannot have a console")
  endif()
  # The registry reaches user.reg when the server ends, and later starts read it from there.
  kv_run(wineserver -w)
  message(STATUS "Wine prefix ${prefix} has the null graphics driver")
endif()
