# Installs the package from this build tree into a folder of its own, and
# builds C and C++ programs against it as an application would (without any
# test dependency). Sanitizer builds skip it: their library needs the
# sanitizer runtime in every consumer. Its compiles make it one of the longer
# tests, so it starts early.
if(NOT PELIX_SANITIZE)
  add_test(NAME install_consumer
    COMMAND ${CMAKE_COMMAND}
      -DPELIX_BUILD_DIR=${PROJECT_BINARY_DIR}
      -DCONSUMER_SOURCE=${CMAKE_CURRENT_LIST_DIR}
      -DFAR_END_DIR=${CMAKE_CURRENT_LIST_DIR}/../support
      -DWORK_DIR=${PROJECT_BINARY_DIR}/consumer-test
      -DGENERATOR=${CMAKE_GENERATOR}
      -P ${CMAKE_CURRENT_LIST_DIR}/run_consumer.cmake)
  set_tests_properties(install_consumer PROPERTIES LABELS "install" TIMEOUT 300 COST 1000)
endif()
