# Window tests run on the offscreen platform; they need no display.
if(QM_WITH_GUI)
  add_executable(test_window test_window.cpp test_window_jobs.cpp)
  target_link_libraries(test_window PRIVATE qm_window Qt6::Test GTest::gtest_main)
  target_compile_definitions(test_window PRIVATE QM_TEST_DATA="${QM_TEST_DATA}" QM_FIXTURES="${QM_FIXTURES}")
  add_dependencies(test_window qm_fixtures)
  gtest_discover_tests(test_window DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
