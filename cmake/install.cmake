# Installation: the programs, the static and the shared library with the
# public headers under include/zor, a CMake package (find_package(zor) ->
# zor::zor, static, and zor::zor_shared), zor.pc and the manual pages.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZOR_PUBLIC_HEADERS ${CMAKE_CURRENT_LIST_DIR}/../include/zor/api.h
                       ${CMAKE_CURRENT_LIST_DIR}/../include/zor/rng.h)
set(ZOR_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/zor)
set(ZOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zor)

install(TARGETS ${ZOR_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zor zor_shared EXPORT zorTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${ZOR_PUBLIC_HEADERS} DESTINATION ${ZOR_INCLUDE_SUBDIR})

install(EXPORT zorTargets NAMESPACE zor:: DESTINATION ${ZOR_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zorConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/zorConfig.cmake
                              INSTALL_DESTINATION ${ZOR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zorConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zorConfig.cmake ${CMAKE_BINARY_DIR}/zorConfigVersion.cmake
        DESTINATION ${ZOR_CMAKE_DIR})

# -lzor finds the shared library, which brings its own dependencies; a static
# link (pkg-config --static) adds the C++ runtime and the crypto library. The
# prefix is found from the file's own place, so `cmake --install --prefix`
# works.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZOR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ZOR_PC_UP "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" ZOR_PC_UP "${ZOR_PC_UP}")
  set(ZOR_PC_PREFIX "\${pcfiledir}/${ZOR_PC_UP}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zor.pc.in ${CMAKE_BINARY_DIR}/zor.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/../LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

file(GLOB ZOR_MAN_PAGES ${CMAKE_CURRENT_LIST_DIR}/../docs/*.1)
install(FILES ${ZOR_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
