# Helpers for the project's tests.
#
# tobrin_add_gtest(NAME SOURCES... [LIBS libs...]) builds a GoogleTest program
# and registers it with CTest; CTest runs it under Wine through the toolchain's
# emulator. Programs are written to the dist folder so that they find
# Perl56.dll beside them.
function(tobrin_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${TOBRIN_DIST_DIR}/tests")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tobrin_add_pytest(NAME SCRIPT) registers an end-to-end test written in
# Python (it runs natively and talks to Windows programs over loopback).
find_program(TOBRIN_PYTHON python3 REQUIRED)
function(tobrin_add_pytest name script)
  add_test(NAME ${name} COMMAND ${TOBRIN_PYTHON} -m unittest -v ${script}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "TOBRIN_DIST=${TOBRIN_DIST_DIR};TOBRIN_ROOT=${PROJECT_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
endfunction()

# tobrin_add_subfolders() adds every folder below the current one that has a
# CMakeLists.txt, so that a new folder of tests or benchmarks joins the build
# by itself (a macro: the folders are added from the caller's scope).
macro(tobrin_add_subfolders)
  file(GLOB _tobrin_dirs LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _tobrin_dirs)
  foreach(_tobrin_dir ${_tobrin_dirs})
    if(IS_DIRECTORY "${_tobrin_dir}" AND EXISTS "${_tobrin_dir}/CMakeLists.txt")
      add_subdirectory("${_tobrin_dir}")
    endif()
  endforeach()
endmacro()
