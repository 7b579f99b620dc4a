set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}")
  endif()
endfunction()

# The package as this build tree installs it (the tests built beside the
# library are no part of it). The programs below find no test framework, so
# the package may need none.
run(${CMAKE_COMMAND} --install ${PELIX_BUILD_DIR} --prefix ${prefix})
set(no_test_frameworks -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

# The C programs, with nlohmann json hidden from the CMake package and
# pkg-config seeing only the installed package's own .pc files.
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/c-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DPELIX_PREFIX=${prefix} -DPELIX_CONSUMER_C_ONLY=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON ${no_test_frameworks})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/c-build --target c_consumer pkgconfig_consumer)
run(${WORK_DIR}/c-build/c_consumer)
run(${WORK_DIR}/c-build/pkgconfig_consumer)

# Every program, nlohmann json found as a C++ program would.
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DPELIX_PREFIX=${prefix} -DPELIX_FAR_END_DIR=${FAR_END_DIR}
    ${no_test_frameworks})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/c_consumer)
run(${WORK_DIR}/build/cpp_consumer)
run(${WORK_DIR}/build/pkgconfig_consumer)
