# Installation and the Debian package: the program, its manual page and the example files.
include(GNUInstallDirs)

install(TARGETS sacorr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The GIS reader where sacorr looks for it, beside its own folder: lib/sacorr/.
if(TARGET sacorr-gis)
  install(TARGETS sacorr-gis RUNTIME DESTINATION lib/sacorr)
endif()
# The manual page names the guide and the examples where the Debian package puts them; an install
# under another prefix writes its own documentation folder into the page.
install(CODE "set(sacorr_page \"${PROJECT_SOURCE_DIR}/docs/sacorr.1\")
              set(sacorr_docdir \"${CMAKE_INSTALL_DOCDIR}\")
              set(sacorr_mandir \"${CMAKE_INSTALL_MANDIR}/man1\")")
install(SCRIPT cmake/install_manual_page.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The guide beside the examples as in the source tree, so that its links to them hold.
install(FILES ${PROJECT_SOURCE_DIR}/docs/guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN "__pycache__" EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sacorr)
set(CPACK_PACKAGE_VENDOR "The sacorr project")
set(CPACK_PACKAGE_CONTACT "The sacorr project <sacorr@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[
sacorr tests the Pearson correlation between two variables measured at the
same sampling units with a t-test whose degrees of freedom are corrected for
spatial autocorrelation (Dutilleul 1993), estimated from the Moran's I
correlograms of both variables over distance classes. It is an interactive
console program; the package holds its manual page and example data.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time library dependencies come from the binary itself when the tool is there.
find_program(SACORR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SACORR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
