# Install rules: the public headers, both libraries, a pkg-config file and a
# CMake package (find_package(kovra32) gives kovra32::kovra32), and, when it
# is built, the kovra tool with its manual page and bash completion.
include(CMakePackageConfigHelpers)

set(kovra_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/kovra32")

set(kovra_library_targets kovra32 kovra32_threads)
if(TARGET kovra32_shared)
  list(APPEND kovra_library_targets kovra32_shared)
endif()
install(TARGETS ${kovra_library_targets}
  EXPORT kovra32Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/codec/include/"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h")

install(EXPORT kovra32Targets
  NAMESPACE kovra32::
  DESTINATION ${kovra_cmake_dir} COMPONENT development)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/kovra32Config.cmake.in"
  "${PROJECT_BINARY_DIR}/kovra32Config.cmake"
  INSTALL_DESTINATION ${kovra_cmake_dir})
# A new minor version only adds calls, so any 1.x satisfies a request for 1.y
# with y at most x.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/kovra32ConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/kovra32Config.cmake" "${PROJECT_BINARY_DIR}/kovra32ConfigVersion.cmake"
  DESTINATION ${kovra_cmake_dir} COMPONENT development)

# kovra32.pc names the prefix the files are installed under, which
# `cmake --install --prefix` may choose after configuring: the file is made
# in two steps, the second at install time.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(kovra_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(kovra_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(kovra_pc_PREFIX "@CMAKE_INSTALL_PREFIX@")
# pkg-config --static adds these to link the static library (see codec/).
list(TRANSFORM KOVRA_CXX_RUNTIME_LIBRARIES PREPEND "-l" OUTPUT_VARIABLE kovra_pc_private_libs)
list(JOIN kovra_pc_private_libs " " kovra_pc_LIBS_PRIVATE)
configure_file("${CMAKE_CURRENT_LIST_DIR}/kovra32.pc.in" "${PROJECT_BINARY_DIR}/kovra32.pc.in" @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/kovra32.pc.in\" \"${PROJECT_BINARY_DIR}/kovra32.pc\" @ONLY)"
  COMPONENT development)
install(FILES "${PROJECT_BINARY_DIR}/kovra32.pc"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(TARGET kovra)
  install(TARGETS kovra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  # kovracat and unkovra: the tool under the names that choose -dc and -d.
  foreach(alias kovracat unkovra)
    install(CODE "file(CREATE_LINK kovra \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${alias}\" SYMBOLIC)"
      COMPONENT tool)
  endforeach()
  # The magic(5) entry for file(1): file -m .../kovra.magic, or appended to
  # /etc/magic (Debian's file reads no folder of entries from packages).
  install(FILES "${PROJECT_SOURCE_DIR}/cli/kovra.magic"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/kovra COMPONENT tool)
  install(FILES "${PROJECT_BINARY_DIR}/cli/kovra.1"
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  install(FILES "${PROJECT_SOURCE_DIR}/cli/kovra-completion.bash"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME kovra COMPONENT tool)
endif()
