# What `cmake --install` puts in place besides the rules that sit next to
# their targets (the kivo bundle in bundles/, the sample localization library
# in plugins/, the tool in tools/, the examples in examples/): the libraries with their headers, a CMake
# package configuration for find_package(orvoLogFormatMsg), a pkg-config
# file, the licence, the README and its pages.
include(CMakePackageConfigHelpers)

set(ORVOLOG_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvoLogFormatMsg)

set(installed_libraries orvoLogFormatMsg orvoLogCore orvoLis)
if(TARGET orvoLogRecords)
  list(APPEND installed_libraries orvoLogRecords)
  install(FILES ${PROJECT_SOURCE_DIR}/include/orvoLogRecords.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(TARGETS ${installed_libraries}
  EXPORT orvoLogFormatMsgTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The public and plug-in headers, the sample localization library's (its
# status numbers), and those of the stand-in core and LIS library that they
# include or that a host program uses.
install(FILES
    ${PROJECT_SOURCE_DIR}/include/orvoLogFormatMsg.h
    ${PROJECT_SOURCE_DIR}/include/orvoLogL10nPlugin.h
    ${PROJECT_SOURCE_DIR}/plugins/orvoSampleL10n.h
    ${PROJECT_SOURCE_DIR}/lib/outside/orvoLogCore.h
    ${PROJECT_SOURCE_DIR}/lib/outside/orvoLis.h
    ${PROJECT_SOURCE_DIR}/framework/core/orvoLogHost.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The licence, the README and the pages it links (docs/), where a
# distribution looks for them.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md")

install(EXPORT orvoLogFormatMsgTargets
  NAMESPACE orvoLogFormatMsg::
  DESTINATION ${ORVOLOG_INSTALL_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/orvoLogFormatMsgConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvoLogFormatMsgConfig.cmake
  INSTALL_DESTINATION ${ORVOLOG_INSTALL_CMAKE_DIR}
  PATH_VARS ORVOLOG_INSTALL_RES_DIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/orvoLogFormatMsgConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/orvoLogFormatMsgConfig.cmake
    ${PROJECT_BINARY_DIR}/orvoLogFormatMsgConfigVersion.cmake
  DESTINATION ${ORVOLOG_INSTALL_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so an
# installation moved elsewhere (cmake --install --prefix) still works.
file(RELATIVE_PATH ORVOLOG_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORVOLOG_PC_TO_PREFIX "${ORVOLOG_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvoLogFormatMsg.pc.in
  ${PROJECT_BINARY_DIR}/orvoLogFormatMsg.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvoLogFormatMsg.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET orvoLogRecords)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/orvoLogRecords.pc.in ${PROJECT_BINARY_DIR}/orvoLogRecords.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/orvoLogRecords.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# A project outside this one uses the installation (tests/install). The
# check builds and runs that project and the installed tool with the build
# machine's own tools; a Windows build cross-builds the project with the
# build's toolchain and runs the programs under Wine, and compares the
# installed tool with the build's, whose lines differ from the expected
# ones only in what Windows shows differently (the date, the code page).
if(ORVOLOG_BUILD_TESTS AND (NOT CMAKE_CROSSCOMPILING OR WIN32))
  set(platform_options -DEXPECTED_EXAMPLES=${PROJECT_SOURCE_DIR}/tests/tool/expected/examples.en.txt
    -DREADELF=${CMAKE_READELF})
  if(WIN32)  # no run paths there
    set(platform_options -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR} -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DICU_ROOT=${ICU_ROOT} -DBUILD_TOOL=$<TARGET_FILE:orvolog-format> -DBUILD_EXAMPLES_DIR=${ORVOLOG_BUILD_EXAMPLES_DIR})
  endif()
  add_test(NAME install_consumer
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/install
      -DWORK_DIR=${PROJECT_BINARY_DIR}/tests/install-work
      -DCONFIG=$<CONFIG>
      -DC_COMPILER=${CMAKE_C_COMPILER}
      "-DC_FLAGS=${CMAKE_C_FLAGS}"
      "-DLINK_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
      -DINSTALL_RES_DIR=${ORVOLOG_INSTALL_RES_DIR}
      -DINSTALL_EXAMPLES_DIR=${ORVOLOG_INSTALL_EXAMPLES_DIR}
      ${platform_options}
      -DCONFIGURED_RES_DIR=${ORVOLOG_INSTALL_FULL_RES_DIR}
      -DINSTALL_LIBDIR=${CMAKE_INSTALL_LIBDIR}
      -DINSTALL_BINDIR=${CMAKE_INSTALL_BINDIR}
      -DINSTALL_INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
      -DINSTALL_DOCDIR=${CMAKE_INSTALL_DOCDIR}
      -DINSTALL_MANDIR=${CMAKE_INSTALL_MANDIR}
      -DINSTALL_DATADIR=${CMAKE_INSTALL_DATADIR}
      -DINSTALL_PYTHONDIR=${ORVOLOG_INSTALL_PYTHON_DIR}
      -DINSTALL_SYSCONFDIR=${CMAKE_INSTALL_SYSCONFDIR}
      -DRUN_PATH_CHECK=${PROJECT_SOURCE_DIR}/tests/lib/library/check_run_paths.cmake
      -P ${PROJECT_SOURCE_DIR}/tests/install/run_install_test.cmake)
endif()
