# The install flow's main window: the controller from the first click to the
# started player.
add_library(plovex_installer_flow STATIC
  ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_prompt.cpp)
target_include_directories(plovex_installer_flow PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plovex_installer_flow PUBLIC
  plovex_installer_extract plovex_installer_steps plovex_installer_figures plovex_net plovex_ui plovex_analytics plovex_app
  plovex_system plovex_global plovex_log plovex_base dep::jsoncpp ole32 shell32)
