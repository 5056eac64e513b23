qm_add_test(test_source SOURCES test_source.cpp LIBS qm_source)
