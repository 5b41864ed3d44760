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
# The public interface and nothing else: kpk.h, kpk_c.h and the headers they
# include, each in its room's folder. The programs' headers (kpkgen's,
# kpkprobe's, the server's) and the library's internal ones stay behind.
set(kpk_public_headers
  kpk.h
  kpk_c.h
  version.h
  bitbase/kpk.h
  board/board.h
  cache/cache.h
  cache/table_file.h
  dtm/dtm.h
  dtm/ending.h
  engine/background.h
  engine/engine.h
  engine/results.h
  export/export.h
  position/castling.h
  position/fen.h
  position/notation.h
  position/position.h)
foreach(header IN LISTS kpk_public_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kpk/${folder})
endforeach()
install(EXPORT kpkTargets NAMESPACE kpk:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kpk)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kpkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kpkConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kpk)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kpkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kpkConfig.cmake ${PROJECT_BINARY_DIR}/kpkConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kpk)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
