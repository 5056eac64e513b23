qm_add_test(test_undelete_rules SOURCES test_undelete_rules.cpp LIBS qm_undelete)

# The real images of the NTFS and exFAT tests; their own .cmake may have declared them already.
foreach(img ntfs/ntfs_c4k ntfs/ntfs_c512 ntfs/ntfs_4kn exfat/exfat_c4k exfat/exfat_c32k)
  get_filename_component(name ${img} NAME)
  string(MAKE_C_IDENTIFIER ${name}.img tgt)
  if(NOT TARGET fixture_${tgt})
    qm_fixture(${QM_TEST_DATA}/${img}.img.xz)
  endif()
endforeach()
qm_add_test(test_undelete SOURCES test_undelete.cpp LIBS qm_undelete)
