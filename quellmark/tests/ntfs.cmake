qm_add_test(test_ntfs SOURCES test_ntfs.cpp LIBS qm_ntfs)
