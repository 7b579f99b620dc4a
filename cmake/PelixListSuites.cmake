# Writes the enabled tests of a test executable to OUTPUT, one suite a line:
# the number of its tests, the suite's name with its dot, and its tests'
# names, all separated by spaces.
#   cmake -D EXECUTABLE=... -D OUTPUT=... -D TIMEOUT=seconds -P PelixListSuites.cmake
execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT ${TIMEOUT})
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()

# Suites start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam
# = ..."), their tests are indented ("  Name" or "  Name/0  # GetParam() =
# ..."); other lines (such as gtest_main's greeting) hold a space. Brackets
# and semicolons, which only the parameter comments may hold, would split
# the list wrongly.
string(REGEX REPLACE "[][;]" " " listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(result "")
set(suite "")
set(tests "")
set(count 0)
macro(end_suite)
  if(count GREATER 0)
    string(APPEND result "${count} ${suite}${tests}\n")
  endif()
  set(tests "")
  set(count 0)
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+\\.)( +#.*)?$")
    end_suite()
    set(suite ${CMAKE_MATCH_1})
    # Disabled suites run only on request, as with gtest itself.
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    endif()
  elseif(NOT suite STREQUAL "" AND line MATCHES "^  ([^ #]+)")
    set(test ${CMAKE_MATCH_1})
    if(NOT test MATCHES "^DISABLED_")
      string(APPEND tests " ${test}")
      math(EXPR count "${count} + 1")
    endif()
  endif()
endforeach()
end_suite()
file(WRITE ${OUTPUT} "${result}")
