qm_fixture(${QM_TEST_DATA}/exfat/exfat_c4k.img.xz)
qm_fixture(${QM_TEST_DATA}/exfat/exfat_c32k.img.xz)
qm_add_test(test_exfat SOURCES test_exfat.cpp LIBS qm_exfat)
