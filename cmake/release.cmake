# The release build (make release): the program a user downloads. Optimised for
# size, with dead code dropped, no path of the build machine and no link time
# stamp in the output, and the 7z-only console as the carried archive tool.
# scripts/release strips the program, keeps its debug information in a file
# beside it and signs it. Everyday builds (build/) leave this off.
option(PLOVEX_RELEASE "Release build: size flags, reproducible output, small archive tool" OFF)
if(NOT PLOVEX_RELEASE)
  return()
endif()
if(PLOVEX_LOCAL_ENDPOINTS)
  message(FATAL_ERROR "A release build names the vendor's endpoints: configure without PLOVEX_LOCAL_ENDPOINTS")
endif()

# -g only feeds the separate debug file; it does not change the code.
# Paths of the source and build folders are mapped away so that two builds in
# different folders give the same bytes (the debug file included, whose
# checksum the program carries). The build folder may lie inside the source
# folder: the compiler tries the map given last first. No trailing slash, so the
# folders themselves (the compilation folder in the debug information) match.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-g;-ffunction-sections;-fdata-sections>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.;-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
add_link_options(-Wl,--gc-sections -Wl,--no-insert-timestamp)

set(SEVENZA_EXE ${DEPS_PREFIX}/bin/7z-only/7za.exe)
if(NOT EXISTS ${SEVENZA_EXE})
  message(FATAL_ERROR "${SEVENZA_EXE} missing: run scripts/bootstrap")
endif()

# Size flags everywhere except the hot paths: the task runtime, the transfer
# and the in-process extraction ran slower at -Os in make bench (runtime
# latency, four-segment transfer) and weigh about 50 KB at -O2.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL
  plovex_release_speed_targets plovex_base plovex_net plovex_archive)
function(plovex_release_speed_targets)
  foreach(t ${ARGN})
    target_compile_options(${t} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-O2>)
  endforeach()
endfunction()

# The linked program (with its debug information) goes to unstripped/;
# scripts/release writes the stripped and signed one to the build folder.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL
  set_target_properties PlovexDownloader PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/unstripped)
