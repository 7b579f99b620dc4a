# Writes the enabled test suites of a test executable to OUTPUT, one line
# each: the number of its tests, a space, and the suite's name with its dot.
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
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+\\.)( +#.*)?$")
    if(count GREATER 0)
      string(APPEND result "${count} ${suite}\n")
    endif()
    set(suite ${CMAKE_MATCH_1})
    set(count 0)
    # Disabled suites run only on request, as with gtest itself.
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    endif()
  elseif(NOT suite STREQUAL "" AND line MATCHES "^  ([^ #]+)")
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR count "${count} + 1")
    endif()
  endif()
endforeach()
if(count GREATER 0)
  string(APPEND result "${count} ${suite}\n")
endif()
file(WRITE ${OUTPUT} "${result}")
