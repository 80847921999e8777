# The one place of the version numbers: the downloader's own version (version
# resource and manifest) and the product version it installs (the product
# configuration's player_version). Each is four dot-separated numbers.
set(PLOVEX_VERSION 1.0.0.1)
set(PLOVEX_PLAYER_VERSION 1.0.0.2200)

foreach(v PLOVEX_VERSION PLOVEX_PLAYER_VERSION)
  if(NOT ${v} MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "${v} '${${v}}' is not four dot-separated numbers")
  endif()
endforeach()
string(REPLACE "." "," PLOVEX_VERSION_COMMA ${PLOVEX_VERSION})
