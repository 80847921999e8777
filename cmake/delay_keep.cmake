# cmake -P cmake/delay_keep.cmake: writes the C file that keeps the delay-load
# thunks one program uses (see delay_load.cmake for why they need keeping).
#   NM      the cross nm
#   INPUTS  a file naming, one a line, the libraries linked into the program
#   DEF_DIR the folder of the delay libraries' .def files
#   DLLS    the delay-loaded DLLs, comma-separated
#   OUTPUT  the C file to write
# A thunk is kept when some input refers to its import slot (__imp_ name).
cmake_minimum_required(VERSION 3.20)
file(STRINGS ${INPUTS} libraries)
set(wanted "")
foreach(library ${libraries})
  execute_process(COMMAND ${NM} -u ${library} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${library}")
  endif()
  string(REGEX MATCHALL "U __imp__[^\r\n]+" refs "${undefined}")
  list(APPEND wanted ${refs})
endforeach()
list(TRANSFORM wanted REPLACE "^U __imp__" "")
list(REMOVE_DUPLICATES wanted)

string(REPLACE "," ";" dlls "${DLLS}")
set(decls "")
set(refs "")
set(count 0)
foreach(dll ${dlls})
  file(STRINGS ${DEF_DIR}/${dll}.def lines)
  list(REMOVE_AT lines 0 1)  # LIBRARY, EXPORTS
  foreach(name ${lines})
    string(STRIP "${name}" name)
    if(NOT name IN_LIST wanted)
      continue()
    endif()
    string(APPEND decls "extern char plovex_thunk_${count} __asm__(\"_${name}\");\n")
    string(APPEND refs "  &plovex_thunk_${count},\n")
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
if(count EQUAL 0)
  string(APPEND refs "  0,\n")
endif()
file(WRITE ${OUTPUT} "/* Made by cmake/delay_keep.cmake: keeps the delay-load thunks in use. */\n${decls}"
  "__attribute__((used)) static const void* const plovex_delay_thunks[] = {\n${refs}};\n")
