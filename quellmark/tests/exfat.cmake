qm_add_test(test_exfat SOURCES test_exfat.cpp LIBS qm_exfat)
