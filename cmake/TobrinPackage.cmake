# The install package, build/Tobrin-<version>-win32.zip: the extension, Perl
# with its lib/ (real files, not the build's link into the cache) and site/lib
# (empty, or the modules ./tobrin module added), the server,
# the two .reg files and the install text, in one folder. Built with
# everything else, so the package test always unpacks the current build.

# The version is the one in the module's version resource.
file(STRINGS "${PROJECT_SOURCE_DIR}/Extension/Tobrin.rc" _tobrin_version_line
     REGEX "VALUE \"ProductVersion\"")
string(REGEX MATCH "\"([0-9.]+)\"" _ "${_tobrin_version_line}")
set(TOBRIN_VERSION "${CMAKE_MATCH_1}")
if(NOT TOBRIN_VERSION)
  message(FATAL_ERROR "no ProductVersion in Extension/Tobrin.rc")
endif()

set(TOBRIN_PACKAGE_NAME "Tobrin-${TOBRIN_VERSION}-win32")
# In the cache too, where ./tobrin package reads it.
set(TOBRIN_PACKAGE "${CMAKE_BINARY_DIR}/${TOBRIN_PACKAGE_NAME}.zip" CACHE INTERNAL "the install package")
configure_file("${PROJECT_SOURCE_DIR}/tools/package/INSTALL.txt"
               "${CMAKE_BINARY_DIR}/package/INSTALL.txt" @ONLY)

set(_tobrin_regs
  "${PROJECT_SOURCE_DIR}/Extension/tobrin-settings.reg"
  "${PROJECT_SOURCE_DIR}/Extension/tobrin-eventsource.reg")
add_custom_command(
  OUTPUT "${TOBRIN_PACKAGE}"
  COMMAND ${TOBRIN_PYTHON} "${PROJECT_SOURCE_DIR}/tools/package/make-zip.py"
          "${TOBRIN_PACKAGE}" "${TOBRIN_PACKAGE_NAME}"
          --file "$<TARGET_FILE:Tobrin>"
          --file "$<TARGET_FILE:TobrinThreads>"
          --file "${TOBRIN_PERL_DIR}/Perl56.dll"
          --file "${TOBRIN_PERL_DIR}/perl.exe"
          --tree "${TOBRIN_PERL_DIR}/lib=lib"
          --dir site/lib
          --tree "${TOBRIN_DIST_DIR}/site/lib=site/lib"
          --file "$<TARGET_FILE:tobrin-server>"
          --text "${PROJECT_SOURCE_DIR}/Extension/tobrin-settings.reg"
          --text "${PROJECT_SOURCE_DIR}/Extension/tobrin-eventsource.reg"
          --text "${CMAKE_BINARY_DIR}/package/INSTALL.txt"
  DEPENDS Tobrin TobrinThreads tobrin-server
          "${TOBRIN_PERL_DIR}/Perl56.dll" "${TOBRIN_PERL_DIR}/perl.exe" ${_tobrin_regs}
          "${CMAKE_BINARY_DIR}/package/INSTALL.txt"
          "${PROJECT_SOURCE_DIR}/tools/package/make-zip.py"
          "${TOBRIN_DIST_DIR}/site/installed.txt"
  COMMENT "Writing ${TOBRIN_PACKAGE_NAME}.zip")
add_custom_target(TobrinPackage ALL DEPENDS "${TOBRIN_PACKAGE}")
