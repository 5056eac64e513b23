# Windows-only tests: built by the MinGW-w64 cross build and run under Wine (or on Windows).
if(WIN32)
  set(qm_windows_tests test_windows)
  qm_add_test(test_windows SOURCES test_windows.cpp LIBS qm_source)
  if(TARGET quellmark)
    qm_add_test(test_windows_cli SOURCES test_windows_cli.cpp LIBS qm_source)
    target_compile_definitions(test_windows_cli PRIVATE QM_BIN="${QM_HOST_DRIVE}$<TARGET_FILE:quellmark>")
    add_dependencies(test_windows_cli quellmark)
    list(APPEND qm_windows_tests test_windows_cli)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Wine opens the raw volume \\.\Q: as the file that the prefix's "q::" device link names:
    # here the carving sample image.
    set(raw ${QM_FIXTURES}/sample.img)
    add_test(NAME test_windows_raw_volume_setup
      COMMAND sh -c "p=$(\"$1\" --init) && ln -sfn \"$2\" \"$p/dosdevices/q::\"" sh ${CMAKE_CROSSCOMPILING_EMULATOR} ${raw})
    set_tests_properties(test_windows_raw_volume_setup PROPERTIES FIXTURES_SETUP qm_raw_volume)
    set_tests_properties(${qm_windows_tests} PROPERTIES FIXTURES_REQUIRED qm_raw_volume
                                                        ENVIRONMENT "QM_RAW_IMAGE=Z:${raw}")
  endif()
endif()
