# What `cmake --install` puts where, and the packages CPack makes of it:
# Debian's layout for the Linux build (a .deb), a portable folder for the
# Windows build (a .zip). Nothing goes under /etc: Kelvarin reads no
# configuration.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(KELVARIN_PACKAGING "${CMAKE_SOURCE_DIR}/packaging")
set(KELVARIN_CONTACT "The Kelvarin developers <kelvarin-dev@example.org>" CACHE STRING
    "The packages' maintainer")

# docs/make-* make the documents' pictures from the source tree and run only
# there: neither package carries them.
if(WIN32)
  install(TARGETS kelvarin RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  install(DIRECTORY docs/ DESTINATION docs PATTERN "make-*" EXCLUDE)
  install(DIRECTORY deploy/prometheus/ DESTINATION examples/prometheus)
  install(DIRECTORY "${KELVARIN_PACKAGING}/notices/" DESTINATION notices)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "Kelvarin-${PROJECT_VERSION}-win64")
else()
  include(GNUInstallDirs)
  set(KELVARIN_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvarin")
  # Debian wants the manual page and the changelog compressed, reproducibly
  # (-n: no name or time in the header).
  configure_file("${KELVARIN_PACKAGING}/kelvarin.1" kelvarin.1 @ONLY)
  configure_file("${KELVARIN_PACKAGING}/debian/changelog.in" changelog @ONLY)
  foreach(Name kelvarin.1 changelog)
    add_custom_command(OUTPUT ${Name}.gz COMMAND gzip -9nf -k ${Name} DEPENDS "${CMAKE_BINARY_DIR}/${Name}"
                       WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
  endforeach()
  add_custom_target(kelvarin_install_files ALL DEPENDS kelvarin.1.gz changelog.gz)

  install(TARGETS kelvarin RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${CMAKE_BINARY_DIR}/kelvarin.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${KELVARIN_PACKAGING}/bash-completion/kelvarin"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions")
  install(FILES README.md "${KELVARIN_PACKAGING}/debian/copyright" "${CMAKE_BINARY_DIR}/changelog.gz"
          DESTINATION "${KELVARIN_DOC_DIR}")
  install(DIRECTORY docs/ DESTINATION "${KELVARIN_DOC_DIR}/docs" PATTERN "make-*" EXCLUDE)
  install(DIRECTORY deploy/prometheus/ DESTINATION "${KELVARIN_DOC_DIR}/examples")

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME kelvarin)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVARIN_CONTACT}")
  # nvme-cli reads the drive's own logs beside a run; node_exporter
  # serves -metricsfile. The project has no home page to name.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nvme-cli, prometheus-node-exporter")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()

set(CPACK_PACKAGE_NAME Kelvarin)
set(CPACK_PACKAGE_VENDOR "The Kelvarin developers")
set(CPACK_PACKAGE_CONTACT "${KELVARIN_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stress test for NVMe SSDs: sequential writes under TRIM pressure")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Kelvarin writes one big file in 128 MiB chunks and times every chunk, while\n"
       "TRIM workers keep re-creating temporary files beside it. It reports write\n"
       "and file-system stalls and the drive's health, and reads the data back to\n"
       "check that the drive kept it, also after a power cut. A lab gets live\n"
       "Prometheus metrics and a JSON summary of every run.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
# scripts/package builds the program alone: CPack's install step need not
# build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
