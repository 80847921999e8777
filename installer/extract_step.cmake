# The package extraction step; included by the installer's build.
if(NOT TARGET plovex_archive)
  add_subdirectory(${CMAKE_SOURCE_DIR}/system/archive ${CMAKE_BINARY_DIR}/system_archive)
endif()
add_library(plovex_installer_extract STATIC ${CMAKE_CURRENT_LIST_DIR}/extract_step.cpp)
target_include_directories(plovex_installer_extract PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plovex_installer_extract PUBLIC
  plovex_archive plovex_installer_steps plovex_system plovex_global plovex_log plovex_base)
