# One ctest test per test suite of a test executable, run as
# `EXECUTABLE --gtest_filter=Suite.*` and named `PREFIX + Suite.*`: a process
# per suite rather than per test, since starting a sanitized test process
# costs more than most of the tests in it. The output of each run names every
# test and its outcome. With PER_TEST, one ctest test per test instead, named
# `PREFIX + Suite.Test`: for the few slow tests (programs on a
# pseudo-terminal), which had better run side by side.
#
#   pelix_test_suites(TARGET [PER_TEST] [PREFIX p] [COST n] [LABELS l...]
#                     [ENVIRONMENT e...])
#
# As with gtest_discover_tests, the tests are listed after each build of the
# target (--gtest_list_tests) into a file that ctest reads. COST adds to the
# suite's number of tests, so that a first run, without the times ctest
# records, starts the larger suites of a layer first. A suite's time-out grows
# with its number of tests. Names that two executables share get the
# executable's name after them.
set(_pelix_list_suites_script ${CMAKE_CURRENT_LIST_DIR}/PelixListSuites.cmake)

function(pelix_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PER_TEST" "PREFIX;COST" "LABELS;ENVIRONMENT")
  if(NOT arg_COST)
    set(arg_COST 0)
  endif()
  # A target may be listed once and run several ways (prefixes).
  get_property(runs TARGET ${target} PROPERTY PELIX_SUITE_RUNS)
  if(NOT runs)
    set(runs 0)
  endif()
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.txt)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites${runs}.cmake)
  if(runs EQUAL 0)
    # A change of the listing relinks the target, which lists again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_pelix_list_suites_script})
    add_custom_command(TARGET ${target} POST_BUILD
      BYPRODUCTS ${suites_file}
      COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${target}> -D OUTPUT=${suites_file}
              -D TIMEOUT=60 -P ${_pelix_list_suites_script}
      VERBATIM)
  endif()
  math(EXPR runs "${runs} + 1")
  set_property(TARGET ${target} PROPERTY PELIX_SUITE_RUNS ${runs})

  # Read by ctest: bracket arguments keep lists and odd characters whole.
  list(JOIN arg_LABELS ";" labels)
  list(JOIN arg_ENVIRONMENT ";" environment)
  if(arg_PER_TEST)
    set(per_test 1)
  else()
    set(per_test 0)
  endif()
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(NOT EXISTS [==[${suites_file}]==])
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
macro(_pelix_add name filter count)
  set(_pelix_name \"${arg_PREFIX}\${name}\")
  if(DEFINED \"_pelix_suite_taken_\${_pelix_name}\")
    set(_pelix_name \"\${_pelix_name} (${target})\")
  endif()
  set(\"_pelix_suite_taken_\${_pelix_name}\" 1)
  math(EXPR _pelix_cost \"${arg_COST} + \${count}\")
  math(EXPR _pelix_timeout \"270 + 30 * \${count}\")
  add_test(\"\${_pelix_name}\" [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${filter}\")
  set_tests_properties(\"\${_pelix_name}\" PROPERTIES
    WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
    COST \${_pelix_cost} TIMEOUT \${_pelix_timeout}
    LABELS [==[${labels}]==] ENVIRONMENT [==[${environment}]==])
endmacro()
file(STRINGS [==[${suites_file}]==] _pelix_suites)
foreach(_pelix_entry IN LISTS _pelix_suites)
  string(REPLACE \" \" \";\" _pelix_entry \"\${_pelix_entry}\")
  list(POP_FRONT _pelix_entry _pelix_count _pelix_suite)
  if(${per_test})
    foreach(_pelix_test IN LISTS _pelix_entry)
      _pelix_add(\"\${_pelix_suite}\${_pelix_test}\" \"\${_pelix_suite}\${_pelix_test}\" 1)
    endforeach()
  else()
    _pelix_add(\"\${_pelix_suite}*\" \"\${_pelix_suite}*\" \${_pelix_count})
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
