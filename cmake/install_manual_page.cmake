# Install step: the manual page with the documentation folder of this install in place of the
# Debian package's /usr/share/doc/sacorr. Gets sacorr_page, sacorr_docdir and sacorr_mandir.
foreach(folder sacorr_docdir sacorr_mandir)
  if(NOT IS_ABSOLUTE "${${folder}}")
    set(${folder} "${CMAKE_INSTALL_PREFIX}/${${folder}}")
  endif()
endforeach()
# In the page's roff a backslash is written \e, and a blank \  so that it stays in the path.
string(REPLACE "\\" "\\e" roff_docdir "${sacorr_docdir}")
string(REPLACE " " "\\ " roff_docdir "${roff_docdir}")
file(READ "${sacorr_page}" page)
string(REPLACE "/usr/share/doc/sacorr" "${roff_docdir}" page "${page}")
set(installed "$ENV{DESTDIR}${sacorr_mandir}/sacorr.1")
message(STATUS "Installing: ${installed}")
file(WRITE "${installed}" "${page}")
file(CHMOD "${installed}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
