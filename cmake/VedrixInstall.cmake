# Installs the engine for other CMake projects: its libraries, their headers
# (under include/vedrix, included as "engine/...", "platform/...") and the
# package files, so that
#   find_package(vedrix REQUIRED)
#   target_link_libraries(app PRIVATE vedrix::engine)
# works after `cmake --install`. The programs, tests and benchmarks are not
# installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEDRIX_ENGINE_LIBRARIES
    vedrix_platform vedrix_lib vedrix_text vedrix_crypto vedrix_db vedrix_expr vedrix_core
    vedrix_btree vedrix_cursor vedrix_sql vedrix_wire vedrix_client vedrix_server vedrix_components
    vedrix_components_server vedrix_engine)
install(TARGETS ${VEDRIX_ENGINE_LIBRARIES}
        EXPORT vedrixTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Every header of the engine's folders, in the layout the sources include.
foreach(folder platform engine)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vedrix/${folder}
          FILES_MATCHING PATTERN "*.h")
endforeach()

set(VEDRIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vedrix)
install(EXPORT vedrixTargets NAMESPACE vedrix:: FILE vedrixTargets.cmake DESTINATION ${VEDRIX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vedrixConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vedrixConfig.cmake
                              INSTALL_DESTINATION ${VEDRIX_CMAKE_DIR})
install(FILES ${PROJECT_BINARY_DIR}/vedrixConfig.cmake DESTINATION ${VEDRIX_CMAKE_DIR})
