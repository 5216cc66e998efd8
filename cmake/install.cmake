# Installation: the library, its header, and the files that let other builds find it.
include(GNUInstallDirs)
install(TARGETS halvix EXPORT halvixTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/halvix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
