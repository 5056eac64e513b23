# Windows-only tests: built by the MinGW-w64 cross build and run under Wine (or on Windows).
if(WIN32)
  qm_add_test(test_windows SOURCES test_windows.cpp LIBS qm_source)
  if(CMAKE_CROSSCOMPILING)
    # Wine opens \\.\Q: as the file that the prefix's "q::" device link names.
    set(raw ${CMAKE_CURRENT_BINARY_DIR}/raw_volume.img)
    add_test(NAME test_windows_raw_volume_setup
      COMMAND sh -c "head -c 3145728 /dev/urandom > \"$2\" && p=$(\"$1\" --init) && ln -sfn \"$2\" \"$p/dosdevices/q::\""
              sh ${CMAKE_CROSSCOMPILING_EMULATOR} ${raw})
    set_tests_properties(test_windows_raw_volume_setup PROPERTIES FIXTURES_SETUP qm_raw_volume)
    set_tests_properties(test_windows PROPERTIES FIXTURES_REQUIRED qm_raw_volume
                                                 ENVIRONMENT "QM_RAW_IMAGE=Z:${raw}")
  endif()
endif()
