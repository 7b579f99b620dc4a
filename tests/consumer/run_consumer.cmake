set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}")
  endif()
endfunction()

# The package comes from a build of its own, configured as for an install:
# no tests, benchmarks or examples, and neither test framework may be found.
# Without optimisation or debug information: only the package is tested here.
set(PELIX_BUILD_DIR ${WORK_DIR}/library)
run(${CMAKE_COMMAND} -S ${PELIX_SOURCE_DIR} -B ${PELIX_BUILD_DIR} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=
    -DPELIX_BUILD_TESTS=OFF -DPELIX_BUILD_BENCH=OFF -DPELIX_BUILD_EXAMPLES=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
run(${CMAKE_COMMAND} --build ${PELIX_BUILD_DIR})
run(${CMAKE_COMMAND} --install ${PELIX_BUILD_DIR} --prefix ${prefix})

# The C programs, with nlohmann json hidden from the CMake package and
# pkg-config seeing only the installed package's own .pc files.
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/c-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DPELIX_PREFIX=${prefix} -DPELIX_CONSUMER_C_ONLY=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/c-build --target c_consumer pkgconfig_consumer)
run(${WORK_DIR}/c-build/c_consumer)
run(${WORK_DIR}/c-build/pkgconfig_consumer)

# Every program, nlohmann json found as a C++ program would.
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DPELIX_PREFIX=${prefix} -DPELIX_FAR_END_DIR=${FAR_END_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/c_consumer)
run(${WORK_DIR}/build/cpp_consumer)
run(${WORK_DIR}/build/pkgconfig_consumer)
