# exfat_scan over a whole image; run through exfat_bench.sh beside a peer tool.
if(TARGET qm_exfat)
  add_executable(bench_exfat_scan ${CMAKE_CURRENT_LIST_DIR}/exfat_scan_main.cpp)
  target_link_libraries(bench_exfat_scan PRIVATE qm_exfat)
endif()
