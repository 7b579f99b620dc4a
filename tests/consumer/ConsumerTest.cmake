# Builds and installs the package as for an application (without any test
# dependency) into the build tree, and builds C and C++ programs against it.
# Sanitizer builds skip it: their library needs the sanitizer runtime in
# every consumer. It builds the library once more, so it starts early.
if(NOT PELIX_SANITIZE)
  add_test(NAME install_consumer
    COMMAND ${CMAKE_COMMAND}
      -DPELIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCONSUMER_SOURCE=${CMAKE_CURRENT_LIST_DIR}
      -DFAR_END_DIR=${CMAKE_CURRENT_LIST_DIR}/../support
      -DWORK_DIR=${PROJECT_BINARY_DIR}/consumer-test
      -DGENERATOR=${CMAKE_GENERATOR}
      -P ${CMAKE_CURRENT_LIST_DIR}/run_consumer.cmake)
  set_tests_properties(install_consumer PROPERTIES LABELS "install" TIMEOUT 300 COST 1000)
endif()
