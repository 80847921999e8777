# What a user downloads talks to the vendor over TLS only: a release build
# refuses endpoints (the download-information service, the analytics
# collector) that are not https.
function(plovex_check_release_endpoints)
  foreach(endpoint ${ARGN})
    if(NOT endpoint MATCHES "^https://")
      message(FATAL_ERROR "A release build talks to its endpoints over https only, not '${endpoint}'")
    endif()
  endforeach()
endfunction()

# As a script (the build's own test): cmake -DENDPOINTS=a;b -P release_endpoints.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  plovex_check_release_endpoints(${ENDPOINTS})
endif()
