# Delay-load import libraries for the DLLs that Windows does not protect as
# known DLLs, and for the known ones that nothing before the main window's
# first frame needs (COM, the shell, sockets: loading them and their own
# imports at start cost about 10 ms before the window). A program that links
# them with plovex_delay_load() resolves these DLLs on first use, through the
# hook of app/dll_search.cpp that loads them from the system folder by full
# path; a DLL of the same name beside the program (in Downloads, say) is never
# loaded.
#
# Each library is made at configure time from the exports of mingw-w64's own
# import library: nm lists its __imp_ symbols (with the i686 stdcall
# decoration name@N), dlltool -k writes the delay library that imports the
# undecorated names.
#
# GNU ld drops the thunk of an import-library member whose own symbol nobody
# references, and code declared dllimport references only the __imp_ slot:
# the slot would then point at nothing and the first call jump to address 0.
# A generated file (<target>_delay_keep.c, by delay_keep.cmake) references
# the thunk of every import slot the program's libraries use, so each slot
# keeps pointing at its thunk until the first call resolves it.
set(PLOVEX_DELAY_LOAD_DLLS bcrypt crypt32 gdiplus iphlpapi msimg32 ole32 oleaut32 psapi secur32 shell32 shlwapi version
  wininet winmm ws2_32
  CACHE INTERNAL "DLLs the program loads on first use, from the system folder")
set(PLOVEX_DELAY_LIB_DIR ${CMAKE_BINARY_DIR}/delayimp)

find_program(PLOVEX_NM NAMES i686-w64-mingw32-nm REQUIRED)
find_program(PLOVEX_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)
find_program(PLOVEX_AR NAMES i686-w64-mingw32-ar REQUIRED)
file(MAKE_DIRECTORY ${PLOVEX_DELAY_LIB_DIR})
# Libraries made in an older way are made again.
set(delay_format ${PLOVEX_DELAY_LIB_DIR}/.format-2)

foreach(dll ${PLOVEX_DELAY_LOAD_DLLS})
  find_library(PLOVEX_IMPLIB_${dll} NAMES lib${dll}.a REQUIRED)
  set(implib ${PLOVEX_IMPLIB_${dll}})
  set(def ${PLOVEX_DELAY_LIB_DIR}/${dll}.def)
  set(lib ${PLOVEX_DELAY_LIB_DIR}/lib${dll}.a)
  if(EXISTS ${delay_format} AND EXISTS ${lib} AND EXISTS ${def} AND NOT ${implib} IS_NEWER_THAN ${lib})
    continue()
  endif()
  execute_process(COMMAND ${PLOVEX_NM} -A -g --defined-only ${implib}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${implib}")
  endif()
  string(REGEX MATCHALL " I __imp__[^\n]+" imports "${symbols}")
  # Members that hold data (GDI+'s GUID constants) rather than imports are
  # copied into the delay library as they are.
  string(REGEX MATCHALL ":[^:\n]+:[0-9a-f]+ [RDB] " data_lines "${symbols}")
  set(data_members "")
  foreach(line ${data_lines})
    string(REGEX REPLACE "^:([^:]+):.*" "\\1" member "${line}")
    list(APPEND data_members ${member})
  endforeach()
  list(REMOVE_DUPLICATES data_members)
  set(exports "")
  foreach(entry ${imports})
    string(REGEX REPLACE "^ I __imp__" "" name "${entry}")
    string(APPEND exports "  ${name}\n")
  endforeach()
  list(LENGTH imports count)
  if(count EQUAL 0)
    message(FATAL_ERROR "No exports found in ${implib}")
  endif()
  file(WRITE ${def} "LIBRARY ${dll}.dll\nEXPORTS\n${exports}")
  # Named without a folder: dlltool names the library's symbols after the
  # path it is given, and a build folder's path must not reach the program.
  execute_process(COMMAND ${PLOVEX_DLLTOOL} -k -d ${dll}.def -y lib${dll}.a
    WORKING_DIRECTORY ${PLOVEX_DELAY_LIB_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dlltool failed for ${dll}: ${err}")
  endif()
  if(data_members)
    set(work ${PLOVEX_DELAY_LIB_DIR}/${dll}_data)
    file(MAKE_DIRECTORY ${work})
    execute_process(COMMAND ${PLOVEX_AR} x ${implib} ${data_members} WORKING_DIRECTORY ${work})
    execute_process(COMMAND ${PLOVEX_AR} rs ${lib} ${data_members} WORKING_DIRECTORY ${work} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "ar failed adding ${data_members} to ${lib}")
    endif()
  endif()
endforeach()
file(TOUCH ${delay_format})

# Links `target` against the delay libraries instead of the system's import
# libraries (the -L search finds them first for every -l<dll> of its link).
# The thunks kept are those the project's libraries and the third-party
# libraries use (the target's own few sources call none of these DLLs).
function(plovex_delay_load target)
  target_link_directories(${target} BEFORE PRIVATE ${PLOVEX_DELAY_LIB_DIR})
  set(inputs ${CMAKE_CURRENT_BINARY_DIR}/${target}_delay_inputs.txt)
  set(keep ${CMAKE_CURRENT_BINARY_DIR}/${target}_delay_keep.c)
  set(libraries "")
  foreach(entry ${PLOVEX_LIBRARIES})
    get_filename_component(library ${entry} NAME)
    list(APPEND libraries ${library})
  endforeach()
  set(content "")
  foreach(library ${libraries} dep::curl dep::jsoncpp dep::tinyxml dep::lzma)
    string(APPEND content "$<TARGET_FILE:${library}>\n")
  endforeach()
  file(GENERATE OUTPUT ${inputs} CONTENT "${content}")
  string(REPLACE ";" "," dlls "${PLOVEX_DELAY_LOAD_DLLS}")
  add_custom_command(OUTPUT ${keep}
    COMMAND ${CMAKE_COMMAND} -DNM=${PLOVEX_NM} -DINPUTS=${inputs} -DDEF_DIR=${PLOVEX_DELAY_LIB_DIR}
            -DDLLS=${dlls} -DOUTPUT=${keep} -P ${CMAKE_SOURCE_DIR}/cmake/delay_keep.cmake
    DEPENDS ${libraries} ${inputs} ${CMAKE_SOURCE_DIR}/cmake/delay_keep.cmake
    COMMENT "Keeping the delay-load thunks of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${keep})
endfunction()
