# The end-to-end carving test runs on a disk image made of real files (data/carving/make_sample.sh).
qm_fixture(${QM_TEST_DATA}/carving/sample.img.xz)
