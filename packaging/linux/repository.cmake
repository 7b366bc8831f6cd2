# The vendor's signed package repositories, as the installed packages name them: where APT and
# dnf look for updates and which key they trust. Read at configure time (packaging/linux), by
# cpack for the RPM (cpack_project_config.cmake) and by the APT source package's script
# (make_apt_source.cmake), so that all of them agree with each other and with
# publish_repository.sh, which lays the repositories out under the same address.
#
# One address serves both: the APT repository is at <address>/deb, the RPM one at <address>/rpm.

set(INVENTORY_REPOSITORY_NAME marbeck-inventory)
# The APT repository's one suite and component (publish_repository.sh makes exactly these).
set(INVENTORY_APT_SUITE stable)
set(INVENTORY_APT_COMPONENT main)
set(INVENTORY_APT_ARCHITECTURE amd64)
# Debian forbids any package but one named "-apt-source" to install an APT source (lintian's
# package-installs-apt-sources), so the source and its keyring are a package of their own that the
# program's package depends on.
set(INVENTORY_APT_SOURCE_PACKAGE marbeck-inventory-apt-source)
set(INVENTORY_APT_SOURCES_FILE "/etc/apt/sources.list.d/${INVENTORY_REPOSITORY_NAME}.sources")
set(INVENTORY_APT_KEYRING "/usr/share/keyrings/${INVENTORY_REPOSITORY_NAME}.gpg")
set(INVENTORY_RPM_REPO_FILE "/etc/yum.repos.d/${INVENTORY_REPOSITORY_NAME}.repo")
set(INVENTORY_RPM_KEY "/etc/pki/rpm-gpg/RPM-GPG-KEY-${INVENTORY_REPOSITORY_NAME}")

# The address without a trailing slash in <out>; stops the run unless it is an https:// address
# (a file:/ one is for trying a repository out on one machine).
function(inventory_repository_address url out)
  if(NOT url MATCHES "^(https://[A-Za-z0-9.-]+(:[0-9]+)?|file://?)(/[A-Za-z0-9._~%+/-]*)?$")
    message(FATAL_ERROR "The repository address must be an https:// address, not \"${url}\"")
  endif()
  string(REGEX REPLACE "/+$" "" url "${url}")
  set(${out} "${url}" PARENT_SCOPE)
endfunction()

# Writes <folder>/key.gpg (the binary keyring APT's Signed-By names) and <folder>/key.asc (the
# armored key rpm imports) from <key>, an exported OpenPGP public key in either form. Stops the run
# unless <key> holds exactly one public key and no secret key: a package must never carry a
# secret key, nor trust a second key nobody meant.
function(inventory_repository_keys gpg key folder)
  if(NOT EXISTS "${key}" OR IS_DIRECTORY "${key}")
    message(FATAL_ERROR "The repository key names no file: ${key}")
  endif()
  # A keyring of its own for the conversion, so that the user's keys are neither read nor changed.
  set(_home "${folder}/gnupg")
  file(REMOVE_RECURSE "${_home}")
  file(MAKE_DIRECTORY "${_home}")
  file(CHMOD "${_home}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(_gpg "${gpg}" --homedir "${_home}" --batch --quiet --no-autostart)
  execute_process(COMMAND ${_gpg} --with-colons --show-keys "${key}"
                  OUTPUT_VARIABLE _listing ERROR_VARIABLE _error RESULT_VARIABLE _status)
  string(REGEX MATCHALL "(^|\n)pub:" _public "${_listing}")
  string(REGEX MATCHALL "(^|\n)(sec|ssb):" _secret "${_listing}")
  list(LENGTH _public _keys)
  if(NOT _status EQUAL 0 OR _secret OR NOT _keys EQUAL 1)
    file(REMOVE_RECURSE "${_home}")
    message(FATAL_ERROR "The repository key must be one exported public key (gpg --export), "
                        "not what ${key} holds: ${_error}${_listing}")
  endif()
  execute_process(COMMAND ${_gpg} --import "${key}" RESULT_VARIABLE _status ERROR_VARIABLE _error)
  if(_status EQUAL 0)
    execute_process(COMMAND ${_gpg} --export --output "${folder}/key.gpg" RESULT_VARIABLE _status
                    ERROR_VARIABLE _error)
  endif()
  if(_status EQUAL 0)
    execute_process(COMMAND ${_gpg} --armor --export --output "${folder}/key.asc" RESULT_VARIABLE _status
                    ERROR_VARIABLE _error)
  endif()
  file(REMOVE_RECURSE "${_home}")
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gpg could not convert the repository key ${key}: ${_error}")
  endif()
endfunction()
