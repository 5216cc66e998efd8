# Installation: the library, its header, and the files that let other builds find it.
include(GNUInstallDirs)
install(TARGETS halvix EXPORT halvixTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/halvix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(halvix) support: the imported target halvix::halvix.
include(CMakePackageConfigHelpers)
set(HALVIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/halvix)
install(EXPORT halvixTargets NAMESPACE halvix:: FILE halvixTargets.cmake DESTINATION ${HALVIX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/halvixConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/halvixConfig.cmake
                              INSTALL_DESTINATION ${HALVIX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/halvixConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/halvixConfig.cmake ${PROJECT_BINARY_DIR}/halvixConfigVersion.cmake
        DESTINATION ${HALVIX_CMAKE_DIR})

# pkg-config support. The prefix is found from the .pc file's own place, so
# the package works wherever `cmake --install --prefix` puts it.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(HALVIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH HALVIX_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" HALVIX_PC_UP "${HALVIX_PC_UP}")
  set(HALVIX_PC_PREFIX "\${pcfiledir}/${HALVIX_PC_UP}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/halvix.pc.in ${PROJECT_BINARY_DIR}/halvix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/halvix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
