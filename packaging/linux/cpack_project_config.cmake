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

# Built with a repository (repository.cmake): the program's .deb depends on the APT source package,
# which the build makes beside it; the RPM carries the dnf repository file and the key its
# packages and metadata are checked against.
if(CPACK_INVENTORY_REPOSITORY_URL OR CPACK_INVENTORY_REPOSITORY_KEY)
  include("${CMAKE_CURRENT_LIST_DIR}/repository.cmake")
  if(NOT CPACK_INVENTORY_REPOSITORY_URL OR NOT CPACK_INVENTORY_REPOSITORY_KEY)
    message(FATAL_ERROR "A repository needs both its address and its key")
  endif()
  inventory_repository_address("${CPACK_INVENTORY_REPOSITORY_URL}" _url)
  if(CPACK_GENERATOR STREQUAL "DEB")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${INVENTORY_APT_SOURCE_PACKAGE}")
  elseif(CPACK_GENERATOR STREQUAL "RPM")
    if(NOT CPACK_INVENTORY_GPG)
      find_program(CPACK_INVENTORY_GPG gpg REQUIRED)
    endif()
    # Laid out as installed, beside CPack's own staging folders.
    set(_files "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/repository-files")
    file(REMOVE_RECURSE "${_files}")
    inventory_repository_keys("${CPACK_INVENTORY_GPG}" "${CPACK_INVENTORY_REPOSITORY_KEY}" "${_files}")
    file(MAKE_DIRECTORY "${_files}/root/etc/yum.repos.d" "${_files}/root/etc/pki/rpm-gpg")
    file(COPY_FILE "${_files}/key.asc" "${_files}/root${INVENTORY_RPM_KEY}")
    # repo_gpgcheck: the metadata's signature too, so that nobody can hold back an update.
    file(WRITE "${_files}/root${INVENTORY_RPM_REPO_FILE}"
      "# The vendor's signed repository of ${INVENTORY_REPOSITORY_NAME}, installed by its package.\n"
      "[${INVENTORY_REPOSITORY_NAME}]\n"
      "name=${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n"
      "baseurl=${_url}/rpm\n"
      "enabled=1\n"
      "gpgcheck=1\n"
      "repo_gpgcheck=1\n"
      "gpgkey=file://${INVENTORY_RPM_KEY}\n")
    file(CHMOD "${_files}/root${INVENTORY_RPM_KEY}" "${_files}/root${INVENTORY_RPM_REPO_FILE}"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CPACK_INSTALLED_DIRECTORIES "${_files}/root" /)
    # Files in /etc are the administrator's: a changed one (enabled=0) is kept across upgrades, the
    # new release's beside it as .rpmnew; an unchanged one is replaced.
    list(APPEND CPACK_RPM_USER_FILELIST "%config(noreplace) ${INVENTORY_RPM_REPO_FILE}"
                                        "%config(noreplace) ${INVENTORY_RPM_KEY}")
    list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /etc/yum.repos.d /etc/pki /etc/pki/rpm-gpg)
  endif()
endif()
