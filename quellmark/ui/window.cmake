# The main window and its tabs; the program's entry links it when the GUI is built.
add_library(qm_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_tabs.cpp)
target_link_libraries(qm_window PUBLIC qm_source qm_carving qm_undelete Qt6::Widgets)
target_include_directories(qm_window PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
if(WIN32)
  target_link_libraries(qm_window PRIVATE shell32)
endif()

# A development program that opens the window alone (QM_DEMO_TAB picks the tab shown first).
add_executable(qm_window_demo EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/window_demo.cpp)
target_link_libraries(qm_window_demo PRIVATE qm_window)
