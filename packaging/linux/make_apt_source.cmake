# Makes the APT source package, marbeck-inventory-apt-source_<version>_all.deb, in OUT: the
# vendor's repository as a deb822 source (a conffile, so that an administrator's "Enabled: no"
# stays) and the keyring it is checked against.
#
#   cmake -DURL=<repository address> -DKEY=<exported public key> -DSETTINGS=<build>/packaging/linux/apt_source_settings.cmake
#         -DOUT=<folder> -P make_apt_source.cmake
#
# SETTINGS holds what the build knows (version, maintainer, the tools); the build runs this when it
# is given a repository, and the tests with a key of their own.
cmake_minimum_required(VERSION 3.25)
foreach(_input URL KEY SETTINGS OUT)
  if(NOT DEFINED ${_input} OR "${${_input}}" STREQUAL "")
    message(FATAL_ERROR "make_apt_source.cmake needs -D${_input}=...")
  endif()
endforeach()
include("${SETTINGS}")
include("${CMAKE_CURRENT_LIST_DIR}/repository.cmake")
inventory_repository_address("${URL}" _url)

set(_package "${INVENTORY_APT_SOURCE_PACKAGE}")
set(_work "${OUT}/_${_package}")
set(_root "${_work}/root")
set(_doc "usr/share/doc/${_package}")
file(REMOVE_RECURSE "${_work}")
file(MAKE_DIRECTORY "${_root}/DEBIAN" "${_root}/${_doc}")

inventory_repository_keys("${INVENTORY_GPG}" "${KEY}" "${_work}")
get_filename_component(_keyring_dir "${_root}${INVENTORY_APT_KEYRING}" DIRECTORY)
file(MAKE_DIRECTORY "${_keyring_dir}")
file(COPY_FILE "${_work}/key.gpg" "${_root}${INVENTORY_APT_KEYRING}")

get_filename_component(_sources_dir "${_root}${INVENTORY_APT_SOURCES_FILE}" DIRECTORY)
file(MAKE_DIRECTORY "${_sources_dir}")
file(WRITE "${_root}${INVENTORY_APT_SOURCES_FILE}"
  "# The vendor's signed repository of ${INVENTORY_REPOSITORY_NAME}, installed by ${_package}.\n"
  "# To stop updates from it, set \"Enabled: no\" below: your change is kept across upgrades.\n"
  "Types: deb\n"
  "URIs: ${_url}/deb\n"
  "Suites: ${INVENTORY_APT_SUITE}\n"
  "Components: ${INVENTORY_APT_COMPONENT}\n"
  "Architectures: ${INVENTORY_APT_ARCHITECTURE}\n"
  "Signed-By: ${INVENTORY_APT_KEYRING}\n")

file(COPY_FILE "${INVENTORY_COPYRIGHT}" "${_root}/${_doc}/copyright")
file(WRITE "${_work}/changelog"
  "${_package} (${INVENTORY_VERSION}) stable; urgency=medium\n\n"
  "  * The vendor's signed APT repository of ${INVENTORY_REPOSITORY_NAME} and its key.\n\n"
  " -- ${INVENTORY_MAINTAINER}  ${INVENTORY_RELEASE_DEBIAN_TIME}\n")
# Compressed reproducibly, as the program's package's changelog is.
execute_process(COMMAND "${INVENTORY_GZIP}" -9 -n -c "${_work}/changelog"
                OUTPUT_FILE "${_root}/${_doc}/changelog.gz" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "gzip failed on the APT source package's changelog")
endif()

# The payload: everything but DEBIAN/, with its sums and size.
file(GLOB_RECURSE _files RELATIVE "${_root}" "${_root}/*")
list(FILTER _files EXCLUDE REGEX "^DEBIAN/")
list(SORT _files)
set(_sums "")
set(_bytes 0)
foreach(_file IN LISTS _files)
  file(CHMOD "${_root}/${_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(MD5 "${_root}/${_file}" _md5)
  string(APPEND _sums "${_md5}  ${_file}\n")
  file(SIZE "${_root}/${_file}" _size)
  math(EXPR _bytes "${_bytes} + ${_size}")
endforeach()
# dpkg counts kibibytes per file, rounded up; one per file is near enough for so small a package.
list(LENGTH _files _count)
math(EXPR _kib "(${_bytes} + 1023) / 1024 + ${_count}")
file(GLOB_RECURSE _folders LIST_DIRECTORIES true RELATIVE "${_root}" "${_root}/*")
foreach(_folder IN LISTS _folders)
  if(IS_DIRECTORY "${_root}/${_folder}")
    file(CHMOD "${_root}/${_folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                  WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
file(CHMOD "${_root}" "${_root}/DEBIAN" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                    WORLD_READ WORLD_EXECUTE)

file(WRITE "${_root}/DEBIAN/control"
  "Package: ${_package}\n"
  "Version: ${INVENTORY_VERSION}\n"
  "Architecture: all\n"
  "Multi-Arch: foreign\n"
  "Maintainer: ${INVENTORY_MAINTAINER}\n"
  "Installed-Size: ${_kib}\n"
  "Section: misc\n"
  "Priority: optional\n"
  "Homepage: ${INVENTORY_HOMEPAGE}\n"
  "Description: vendor repository of ${INVENTORY_REPOSITORY_NAME} for APT\n"
  " The source and the signing key of the vendor's package repository, through\n"
  " which APT installs and updates ${INVENTORY_REPOSITORY_NAME}, the desktop\n"
  " program of the purchase, sales and inventory management system.\n")
file(WRITE "${_root}/DEBIAN/conffiles" "${INVENTORY_APT_SOURCES_FILE}\n")
file(WRITE "${_root}/DEBIAN/md5sums" "${_sums}")
file(CHMOD "${_root}/DEBIAN/control" "${_root}/DEBIAN/conffiles" "${_root}/DEBIAN/md5sums"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(_deb "${OUT}/${_package}_${INVENTORY_VERSION}_all.deb")
execute_process(COMMAND "${INVENTORY_DPKG_DEB}" --root-owner-group -Zxz --build "${_root}" "${_deb}"
                OUTPUT_QUIET ERROR_VARIABLE _error RESULT_VARIABLE _status)
file(REMOVE_RECURSE "${_work}")
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb could not make ${_deb}: ${_error}")
endif()
message(STATUS "${_deb} made (repository ${_url})")
