# Delay-load import libraries for the DLLs that Windows does not protect as
# known DLLs. A program that links them with plovex_delay_load() resolves these
# DLLs on first use, through the hook of app/dll_search.cpp that loads them
# from the system folder by full path; a DLL of the same name beside the
# program (in Downloads, say) is never loaded.
#
# Each library is made at configure time from the exports of mingw-w64's own
# import library: nm lists its __imp_ symbols (with the i686 stdcall
# decoration name@N), dlltool -k writes the delay library that imports the
# undecorated names.
#
# GNU ld drops the thunk of an import-library member whose own symbol nobody
# references, and code declared dllimport references only the __imp_ slot:
# the slot would then point at nothing and the first call jump to address 0.
# A generated object (delay_keep.c) references every thunk, so each slot
# keeps pointing at its thunk until the first call resolves it.
set(PLOVEX_DELAY_LOAD_DLLS bcrypt crypt32 gdiplus iphlpapi msimg32 psapi secur32 version wininet winmm
  CACHE INTERNAL "DLLs the program loads on first use, from the system folder")
set(PLOVEX_DELAY_LIB_DIR ${CMAKE_BINARY_DIR}/delayimp)
set(PLOVEX_DELAY_KEEP_SOURCE ${PLOVEX_DELAY_LIB_DIR}/delay_keep.c)

find_program(PLOVEX_NM NAMES i686-w64-mingw32-nm REQUIRED)
find_program(PLOVEX_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)
find_program(PLOVEX_AR NAMES i686-w64-mingw32-ar REQUIRED)
file(MAKE_DIRECTORY ${PLOVEX_DELAY_LIB_DIR})

foreach(dll ${PLOVEX_DELAY_LOAD_DLLS})
  find_library(PLOVEX_IMPLIB_${dll} NAMES lib${dll}.a REQUIRED)
  set(implib ${PLOVEX_IMPLIB_${dll}})
  set(def ${PLOVEX_DELAY_LIB_DIR}/${dll}.def)
  set(lib ${PLOVEX_DELAY_LIB_DIR}/lib${dll}.a)
  if(EXISTS ${lib} AND EXISTS ${def} AND NOT ${implib} IS_NEWER_THAN ${lib})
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
  execute_process(COMMAND ${PLOVEX_DLLTOOL} -k -d ${def} -y ${lib}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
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

# The thunk of every export, named as the delay library names it (the
# decorated name of the .def line with the i686 underscore).
set(keep_decls "")
set(keep_refs "")
set(keep_count 0)
foreach(dll ${PLOVEX_DELAY_LOAD_DLLS})
  file(STRINGS ${PLOVEX_DELAY_LIB_DIR}/${dll}.def def_lines)
  list(REMOVE_AT def_lines 0 1)  # LIBRARY, EXPORTS
  foreach(name ${def_lines})
    string(STRIP "${name}" name)
    string(APPEND keep_decls "extern char plovex_thunk_${keep_count} __asm__(\"_${name}\");\n")
    string(APPEND keep_refs "  &plovex_thunk_${keep_count},\n")
    math(EXPR keep_count "${keep_count} + 1")
  endforeach()
endforeach()
set(keep_text "/* Made by cmake/delay_load.cmake: keeps every delay-load thunk. */\n${keep_decls}")
string(APPEND keep_text "__attribute__((used)) static const void* const plovex_delay_thunks[] = {\n${keep_refs}};\n")
file(CONFIGURE OUTPUT ${PLOVEX_DELAY_KEEP_SOURCE} CONTENT "${keep_text}" @ONLY)

# Links `target` against the delay libraries instead of the system's import
# libraries (the -L search finds them first for every -l<dll> of its link).
function(plovex_delay_load target)
  target_link_directories(${target} BEFORE PRIVATE ${PLOVEX_DELAY_LIB_DIR})
  target_sources(${target} PRIVATE ${PLOVEX_DELAY_KEEP_SOURCE})
endfunction()
