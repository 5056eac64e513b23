# Undelete of a whole image from the command line (quellmark --undelete) beside tsk_recover
# (sleuthkit) on the same image: time, peak resident memory and files back byte for byte.
#   cmake --build build --target bench_undelete
if(TARGET quellmark AND TARGET qm_undelete)
  add_custom_target(bench_undelete
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/undelete_bench.sh $<TARGET_FILE:quellmark>
    DEPENDS quellmark
    USES_TERMINAL)
endif()
