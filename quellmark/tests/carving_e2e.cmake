# The end-to-end carving test runs on a disk image made of real files (data/carving/make_sample.sh).
qm_fixture(${QM_TEST_DATA}/carving/sample.img.xz)
qm_add_test(test_carving_e2e SOURCES test_carving_e2e.cpp LIBS qm_carving)
