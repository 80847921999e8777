# The install flow's main window: the controller from the first click to the
# started player.
add_library(plovex_installer_flow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/info_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/info_answer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/info_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_preparation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/banner_carousel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_browser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_shake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_prompt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_source.cpp)
target_include_directories(plovex_installer_flow PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plovex_installer_flow PUBLIC
  plovex_installer_extract plovex_installer_steps plovex_installer_figures plovex_net plovex_ui plovex_analytics plovex_app
  plovex_system plovex_global plovex_log plovex_base dep::jsoncpp ole32 shell32)
# A build against the local stand-in may take its plain-http package URLs.
if(PLOVEX_LOCAL_ENDPOINTS)
  target_compile_definitions(plovex_installer_flow PRIVATE PLOVEX_LOCAL_ENDPOINTS_BUILD=1)
endif()
