# cmake --install: the library, its public headers under include/kpk/, a
# CMake package, so that find_package(kpk CONFIG) gives kpk::kpk, and the
# programs when they are built. The target names its include folder itself
# (INSTALL_INTERFACE), once.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kpk EXPORT kpkTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(KPK_BUILD_TOOLS)
  install(TARGETS kpkgen kpkprobe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kpk
  FILES_MATCHING PATTERN "*.h"
  PATTERN "app" EXCLUDE
  PATTERN "tool" EXCLUDE
  PATTERN "answers" EXCLUDE
  PATTERN "geometry.h" EXCLUDE
  PATTERN "internal.h" EXCLUDE)
install(EXPORT kpkTargets NAMESPACE kpk:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kpk)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kpkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kpkConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kpk)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kpkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kpkConfig.cmake ${PROJECT_BINARY_DIR}/kpkConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kpk)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
