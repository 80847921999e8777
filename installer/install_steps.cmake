# The installation and launch steps (process stop, the product's installers,
# the finishing work, the product start), the package MD5 check and the
# hold on the checked package.
add_library(plovex_installer_steps STATIC
  ${CMAKE_CURRENT_LIST_DIR}/install_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_hold.cpp)
target_include_directories(plovex_installer_steps PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plovex_installer_steps PUBLIC
  plovex_app plovex_analytics plovex_system plovex_global plovex_log plovex_base advapi32)

# The sample product the steps install in tests and in the demo, packed into
# its 7z package at build time.
if(NOT TARGET plovex_sample_package)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tools/product ${CMAKE_BINARY_DIR}/tools/product)
endif()
