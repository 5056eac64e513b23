foreach(img ntfs_c4k ntfs_c512 ntfs_4kn)
  qm_fixture(${QM_TEST_DATA}/ntfs/${img}.img.xz)
endforeach()
qm_add_test(test_ntfs SOURCES test_ntfs.cpp LIBS qm_ntfs)
