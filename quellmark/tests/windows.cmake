# Windows-only tests: built by the MinGW-w64 cross build and run under Wine (or on Windows).
if(WIN32)
  set(qm_windows_tests test_windows)
  qm_add_test(test_windows SOURCES test_windows.cpp LIBS qm_source)
  if(TARGET quellmark)
    qm_add_test(test_windows_cli SOURCES test_windows_cli.cpp LIBS qm_source)
    target_compile_definitions(test_windows_cli PRIVATE QM_BIN="${QM_HOST_DRIVE}$<TARGET_FILE:quellmark>")
    add_dependencies(test_windows_cli quellmark)
    if(TARGET qm_undelete)
      target_compile_definitions(test_windows_cli PRIVATE QM_HAVE_UNDELETE)
    endif()
    list(APPEND qm_windows_tests test_windows_cli)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Wine opens a raw volume such as \\.\Q: as the file that the prefix's device link "q::"
    # names: Q is the carving sample, R an NTFS volume.
    set(raw ${QM_FIXTURES}/sample.img)
    set(raw_ntfs ${QM_FIXTURES}/ntfs_c4k.img)
    add_test(NAME test_windows_raw_volume_setup
      COMMAND sh -c "p=$(\"$1\" --init) && ln -sfn \"$2\" \"$p/dosdevices/q::\" && ln -sfn \"$3\" \"$p/dosdevices/r::\""
              sh ${CMAKE_CROSSCOMPILING_EMULATOR} ${raw} ${raw_ntfs})
    set_tests_properties(test_windows_raw_volume_setup PROPERTIES FIXTURES_SETUP qm_raw_volume)
    set_tests_properties(${qm_windows_tests} PROPERTIES FIXTURES_REQUIRED qm_raw_volume
                                                        ENVIRONMENT "QM_RAW_IMAGE=Z:${raw};QM_RAW_NTFS_IMAGE=Z:${raw_ntfs}")
  endif()
endif()
