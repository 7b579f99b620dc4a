# Installs the package into the build tree and builds a C and a C++ program
# against it, as an application would. Sanitizer builds skip it: their
# library needs the sanitizer runtime in every consumer.
if(NOT PELIX_SANITIZE)
  add_test(NAME install_consumer
    COMMAND ${CMAKE_COMMAND}
      -DPELIX_BUILD_DIR=${PROJECT_BINARY_DIR}
      -DCONSUMER_SOURCE=${CMAKE_CURRENT_LIST_DIR}
      -DFAR_END_DIR=${CMAKE_CURRENT_LIST_DIR}/../support
      -DWORK_DIR=${PROJECT_BINARY_DIR}/consumer-test
      -DGENERATOR=${CMAKE_GENERATOR}
      -P ${CMAKE_CURRENT_LIST_DIR}/run_consumer.cmake)
  set_tests_properties(install_consumer PROPERTIES LABELS "install" TIMEOUT 300)
endif()
