include(CMakePackageConfigHelpers)

install(TARGETS pelix EXPORT PelixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/pelix
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT PelixTargets
  NAMESPACE Pelix::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Pelix)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PelixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/PelixConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Pelix)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PelixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/PelixConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/PelixConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Pelix)

# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH PELIX_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/pelix.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/pelix.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pelix.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
