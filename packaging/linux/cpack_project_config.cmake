# Read by cpack once for each package format, with CPACK_GENERATOR naming it.
#
# The .deb also installs the "apparmor" component (excluded from a plain install): the profile
# under /etc/apparmor.d that Ubuntu's restriction of user namespaces asks for. The RPM goes
# without it (see packaging/linux/CMakeLists.txt).
if(CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 _build_dir)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 _project)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${_build_dir}" "${_project}" apparmor /)
endif()
