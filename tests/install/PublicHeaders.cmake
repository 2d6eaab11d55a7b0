# Installs the build into a fresh prefix, then checks what a host gets there:
#  - every public header compiles on its own, in a translation unit that sees only the prefix;
#  - no installed package file, and not the installed tool, names a path of this machine's
#    checkout or build folder.
# Run by ctest as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DCXX=... -P this file
# (-DCHECK_PROGRAMS=OFF leaves the installed tool out of the path check).
foreach(var BUILD_DIR SOURCE_DIR PREFIX CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "PublicHeaders.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

file(GLOB_RECURSE headers RELATIVE ${PREFIX}/include ${PREFIX}/include/kalvora/*.h)
list(LENGTH headers count)
if(count EQUAL 0)
  message(FATAL_ERROR "no public headers were installed under ${PREFIX}/include/kalvora")
endif()
# The integration layer's headers, when the build has the layer: the player framework's and the
# binding's (include/kalvora/integration, already among the above).
file(GLOB_RECURSE integration_exports ${PREFIX}/kalvoraIntegrationTargets.cmake)
if(integration_exports)
  file(GLOB_RECURSE integration_headers RELATIVE ${PREFIX}/include ${PREFIX}/include/orvcore/*.h
       ${PREFIX}/include/kalvora/integration/*.h)
  foreach(folder orvcore kalvora/integration)
    if(NOT integration_headers MATCHES "(^|;)${folder}/")
      message(FATAL_ERROR "no integration headers were installed under ${PREFIX}/include/${folder}")
    endif()
  endforeach()
  list(FILTER integration_headers INCLUDE REGEX "^orvcore/")
  list(APPEND headers ${integration_headers})
  list(LENGTH headers count)
endif()

set(work ${PREFIX}-tu)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(failures "")
foreach(header ${headers})
  string(MAKE_C_IDENTIFIER ${header} name)
  set(tu ${work}/${name}.cpp)
  # Twice, so that a header without its include guard fails too.
  file(WRITE ${tu} "#include \"${header}\"\n#include \"${header}\"\n")
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror
            -I${PREFIX}/include ${tu}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(APPEND failures "${header}:\n${output}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "public headers that do not compile alone:\n${failures}")
endif()
message(STATUS "${count} public headers compile with only -I${PREFIX}/include")

file(GLOB_RECURSE package_files ${PREFIX}/*.cmake ${PREFIX}/*.pc)
if(NOT DEFINED CHECK_PROGRAMS)
  set(CHECK_PROGRAMS ON)
endif()
if(CHECK_PROGRAMS AND EXISTS ${PREFIX}/bin/kalvora)
  list(APPEND package_files ${PREFIX}/bin/kalvora)
endif()
foreach(file ${package_files})
  foreach(path ${SOURCE_DIR} ${BUILD_DIR})
    string(REGEX REPLACE "([][.+*?^$()|\\])" "\\\\\\1" pattern "${path}")
    file(STRINGS ${file} hits REGEX "${pattern}")
    if(hits)
      list(GET hits 0 first)
      string(APPEND failures "${file} names ${path}: ${first}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "installed files that name paths of this machine:\n${failures}")
endif()
list(LENGTH package_files checked)
message(STATUS "${checked} installed package files and programs name no path of the build")
