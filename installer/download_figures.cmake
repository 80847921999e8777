# The download panel's figures: size, smoothed speed and remaining time.
add_library(plovex_installer_figures STATIC ${CMAKE_CURRENT_LIST_DIR}/download_figures.cpp)
target_include_directories(plovex_installer_figures PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plovex_installer_figures PUBLIC plovex_global)
