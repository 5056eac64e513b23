# Undelete of a whole image from the command line beside tsk_recover (sleuthkit) on the same
# image: time, peak resident memory and files back byte for byte.
#   cmake --build build --target bench_undelete
add_executable(bench_undelete_cli ${CMAKE_CURRENT_LIST_DIR}/undelete_cli_main.cpp)
target_link_libraries(bench_undelete_cli PRIVATE qm_undelete)
add_custom_target(bench_undelete
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/undelete_bench.sh $<TARGET_FILE:bench_undelete_cli>
  DEPENDS bench_undelete_cli
  USES_TERMINAL)
