# scan_deleted over a large MFT; run through ntfs_scan.sh, which builds the image.
if(NOT WIN32)
  add_executable(bench_ntfs_scan ${CMAKE_CURRENT_LIST_DIR}/bench_ntfs_scan.cpp)
  target_link_libraries(bench_ntfs_scan PRIVATE qm_ntfs)
endif()
