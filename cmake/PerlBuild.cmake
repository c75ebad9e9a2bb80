# The project's Perl build, as made by perl-build/build.sh.
#
# Perl::headers  compiles code that includes Perl's headers the way the DLL was
#                built (same defines; the host's view of the stdio layer).
# The DLL, perl.exe and the library tree are placed in the dist folder.
if(NOT TOBRIN_PERL_DIR OR NOT EXISTS "${TOBRIN_PERL_DIR}/Perl56.dll")
  message(FATAL_ERROR "TOBRIN_PERL_DIR must name a finished Perl build (run ./tobrin test)")
endif()

add_library(Perl::headers INTERFACE IMPORTED)
target_include_directories(Perl::headers INTERFACE "${TOBRIN_PERL_DIR}/include")
target_compile_definitions(Perl::headers INTERFACE
  WIN32 PERL_TEXTMODE_SCRIPTS MULTIPLICITY PERL_IMPLICIT_SYS USE_PERLIO
  WIN32IO_IS_STDIO)
target_compile_options(Perl::headers INTERFACE -mms-bitfields -fwrapv -fno-strict-aliasing)

foreach(f Perl56.dll perl.exe)
  file(COPY "${TOBRIN_PERL_DIR}/${f}" DESTINATION "${TOBRIN_DIST_DIR}")
  file(COPY "${TOBRIN_PERL_DIR}/${f}" DESTINATION "${TOBRIN_DIST_DIR}/tests")
endforeach()
file(CREATE_LINK "${TOBRIN_PERL_DIR}/lib" "${TOBRIN_DIST_DIR}/lib" SYMBOLIC)
file(CREATE_LINK "${TOBRIN_PERL_DIR}/lib" "${TOBRIN_DIST_DIR}/tests/lib" SYMBOLIC)
# The site's own modules: ahead of lib/ in @INC (Perl adds site/lib beside
# its lib/ when the folder exists).
file(MAKE_DIRECTORY "${TOBRIN_DIST_DIR}/site/lib")
# The modules ./tobrin module installed there, one name a line (the package
# is written again when it changes).
if(NOT EXISTS "${TOBRIN_DIST_DIR}/site/installed.txt")
  file(TOUCH "${TOBRIN_DIST_DIR}/site/installed.txt")
endif()
set(TOBRIN_PERL_EXE "${TOBRIN_DIST_DIR}/perl.exe")
