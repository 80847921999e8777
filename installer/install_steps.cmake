# The installation and launch steps (process stop, the product's installers,
# the finishing work, the product start) and the package MD5 check.
add_library(plovex_installer_steps STATIC
  ${CMAKE_CURRENT_LIST_DIR}/install_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_check.cpp)
target_include_directories(plovex_installer_steps PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plovex_installer_steps PUBLIC
  plovex_app plovex_analytics plovex_system plovex_global plovex_log plovex_base advapi32)

# The sample product the steps install in tests and in the demo, packed into
# its 7z package at build time.
if(NOT TARGET plovex_sample_package)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tools/product ${CMAKE_BINARY_DIR}/tools/product)
endif()
