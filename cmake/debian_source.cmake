# The configure step's fetch of a Debian source package whose sources a cross build compiles.
include_guard(GLOBAL)

# kv_debian_source(FOLDER_VARIABLE PACKAGE INSTALLED MARK HEADER): makes sure that the folder the cache
# variable FOLDER_VARIABLE names holds the sources of the source package PACKAGE (of the installed
# binary package INSTALLED's version), with cmake/debian_source.sh, unless it holds sources of its own
# (no .installed record of the script); MARK and HEADER are two files it must then hold. Any
# failure ends the configure step with a line saying which folder and why.
function(kv_debian_source folder_variable package installed mark header)
  set(folder "${${folder_variable}}")
  if(NOT EXISTS "${folder}/${mark}" OR EXISTS "${folder}/.installed")
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/debian_source.sh ${package} ${installed} ${folder}
                            ${mark} ${header} RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0)
      message(FATAL_ERROR "${folder_variable} (\"${folder}\") holds no ${package} sources: cmake/debian_source.sh "
                          "could not fetch them (its lines above say why and what to do)")
    endif()
  endif()
  if(NOT EXISTS "${folder}/${mark}" OR NOT EXISTS "${folder}/${header}")
    message(FATAL_ERROR "${folder_variable} (\"${folder}\") holds no ${package} sources (${mark}, ${header})")
  endif()
endfunction()
