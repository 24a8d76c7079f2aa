# Installs the build into a staging prefix, checks that it holds exactly the
# files that belong there, moves it elsewhere (as a package unpacked at
# another prefix) and then checks what a user of the moved installation
# relies on, with no environment variable pointing anywhere:
#  - a CMake project outside the repository finds the libraries with
#    find_package(orvoLogFormatMsg), builds, formats a message and a record
#    and gets the German label of the installed logging bundle, with ICU's
#    CMake and pkg-config files out of its reach (the package links ICU
#    privately);
#  - the pkg-config files give what a compiler needs for the same program;
#  - the installed tool reads the installation's etc/orvolog/orvolog.toml
#    without --config;
#  - the installed tool formats the installed examples through the installed
#    sample localization library as the build's tool does;
#  - the installed tool finds the logging bundle by itself;
#  - no installed program or library has an empty or relative run path
#    element.
# Run with -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DCONFIG= -DC_COMPILER=
# -DC_FLAGS= -DLINK_FLAGS= -DINSTALL_RES_DIR= -DINSTALL_EXAMPLES_DIR=
# -DINSTALL_LIBDIR= -DINSTALL_BINDIR= -DINSTALL_INCLUDEDIR= -DINSTALL_DOCDIR=
# -DINSTALL_MANDIR= -DINSTALL_DATADIR= -DINSTALL_SYSCONFDIR=
# (all relative to the prefix) -DEXPECTED_EXAMPLES= (the expected English
# lines) -DCONFIGURED_RES_DIR= (the resource folder at the configured prefix)
# -DREADELF= -DRUN_PATH_CHECK= (check_run_paths.cmake). A Windows build gives
# -DEMULATOR= (what runs its programs: Wine) -DTOOLCHAIN_FILE= -DICU_ROOT=
# (to cross-build the project) and -DBUILD_TOOL= -DBUILD_EXAMPLES_DIR= (whose
# lines the installed tool's must equal) instead of -DEXPECTED_EXAMPLES=.
cmake_minimum_required(VERSION 3.25)

function(run_checked)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_output expected)
  if(NOT run_output STREQUAL expected)
    message(FATAL_ERROR "expected \"${expected}\", got \"${run_output}\"")
  endif()
endfunction()

set(staging ${WORK_DIR}/staging)
set(prefix ${WORK_DIR}/moved/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# A build configured without a build type has no configuration to name.
set(config_option)
if(CONFIG)
  set(config_option --config ${CONFIG})
endif()
run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staging} ${config_option})

# Every installed file, as a pattern relative to the prefix; anything else
# (build files next to a bundle, a test-only header) must not be there.
set(res ${INSTALL_RES_DIR})
set(examples_dir ${INSTALL_EXAMPLES_DIR})
set(cmake_dir ${INSTALL_LIBDIR}/cmake/orvoLogFormatMsg)
# Programs and DLLs share a folder on Windows, with ICU's DLLs and the zone
# rules beside them and the import libraries in the library folder.
if(EMULATOR)
  set(exe .exe)
  set(program_files
    ${INSTALL_BINDIR}/orvolog-format\\.exe
    "${INSTALL_BINDIR}/(orvoLogFormatMsg|orvoLogRecords|orvoLogCore|orvoLis|orvoSampleL10n|icu(dt|in|uc)[0-9]+)\\.dll"
    "${INSTALL_LIBDIR}/lib(orvoLogFormatMsg|orvoLogRecords|orvoLogCore|orvoLis)\\.dll\\.a"
    ${INSTALL_BINDIR}/zoneinfo/tzdata\\.zi
    "${INSTALL_BINDIR}/zoneinfo/[A-Za-z0-9_+-]+(/[A-Za-z0-9_+-]+)*")
else()
  set(exe)
  set(program_files
    ${INSTALL_BINDIR}/orvolog-format
    "${INSTALL_LIBDIR}/lib(orvoLogFormatMsg|orvoLogRecords|orvoLogCore|orvoLis|orvoSampleL10n)\\.so(\\.[0-9]+)*")
endif()
set(expected_files
  ${program_files}
  ${INSTALL_INCLUDEDIR}/orvoLogFormatMsg\\.h
  ${INSTALL_INCLUDEDIR}/orvoLogRecords\\.h
  ${INSTALL_INCLUDEDIR}/orvoLogL10nPlugin\\.h
  ${INSTALL_INCLUDEDIR}/orvoSampleL10n\\.h
  ${INSTALL_INCLUDEDIR}/orvoLogCore\\.h
  ${INSTALL_INCLUDEDIR}/orvoLis\\.h
  ${INSTALL_INCLUDEDIR}/orvoLogHost\\.h
  "${INSTALL_LIBDIR}/pkgconfig/orvoLog(FormatMsg|Records)\\.pc"
  "${cmake_dir}/orvoLogFormatMsg(Config|ConfigVersion|Targets|Targets-[a-z]+)\\.cmake"
  ${res}/kivo_root\\.res
  "${res}/kivo/(root|de|fr)\\.res"
  "${examples_dir}/(orvolog\\.toml|records\\.jsonl)"
  "${examples_dir}/l10n/storeman/(root|de|fr)\\.res"
  "${INSTALL_DOCDIR}/(LICENSE|README\\.md)"
  "${INSTALL_DOCDIR}/docs/[a-z]+\\.md"
  ${INSTALL_MANDIR}/man1/orvolog-format\\.1
  ${INSTALL_DATADIR}/bash-completion/completions/orvolog-format
  ${INSTALL_DATADIR}/zsh/site-functions/_orvolog-format
  ${INSTALL_DATADIR}/fish/vendor_completions\\.d/orvolog-format\\.fish)
# The Python module, where the build installs one (not on Windows).
if(INSTALL_PYTHONDIR)
  list(APPEND expected_files "${INSTALL_PYTHONDIR}/orvolog/[_a-z]+\\.py")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${staging} ${staging}/*)
set(unexpected ${installed})
foreach(pattern IN LISTS expected_files)
  list(FILTER unexpected EXCLUDE REGEX "^${pattern}$")
  set(matching ${installed})
  list(FILTER matching INCLUDE REGEX "^${pattern}$")
  if(NOT matching)
    message(SEND_ERROR "nothing installed matches ${pattern}")
  endif()
endforeach()
if(unexpected)
  list(JOIN unexpected "\n  " text)
  message(FATAL_ERROR "files that do not belong in the installation:\n  ${text}")
endif()

# The installation works wherever it is unpacked.
file(MAKE_DIRECTORY ${WORK_DIR}/moved)
file(RENAME ${staging} ${prefix})
if(READELF)
  run_checked(${CMAKE_COMMAND} -DROOT=${prefix} -DREADELF=${READELF} -P ${RUN_PATH_CHECK})
endif()

# Nothing from the build tree or the caller's settings may help the
# installation along. On Windows a program finds the DLLs of an installation
# through PATH (Wine adds WINEPATH to it), as its user sets it.
set(clean_env ${CMAKE_COMMAND} -E env --unset=ORVOLOG_RES_PATH --unset=ORVOLOG_CONFIG
    XDG_CONFIG_HOME=${WORK_DIR}/no-user-config --unset=LD_LIBRARY_PATH --unset=ProgramFiles --unset=WINEPATH PATH=/usr/bin:/bin LC_ALL=C.UTF-8 TZ=UTC)
set(consumer_env ${clean_env})
set(consumer_options)
if(EMULATOR)
  set(consumer_env ${clean_env} WINEPATH=Z:${prefix}/${INSTALL_BINDIR})
  # The toolchain looks for packages below its own roots only: the
  # package's folder is named instead.
  set(consumer_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DICU_ROOT=${ICU_ROOT}
    -DorvoLogFormatMsg_DIR=${prefix}/${INSTALL_LIBDIR}/cmake/orvoLogFormatMsg)
endif()

set(expected_line "00:00:01.005 installed and found\n")
set(expected_output "${expected_line}Anwendung\nrecords too\n")

# find_package from a project of its own, which may not find ICU.
run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/consumer -DCMAKE_DISABLE_FIND_PACKAGE_ICU=ON
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_C_COMPILER=${C_COMPILER}
  "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" ${consumer_options})
run_checked(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer ${config_option})
run_checked(${consumer_env} ${EMULATOR} ${WORK_DIR}/consumer/consumer${exe})
expect_output("${expected_output}")

# pkg-config, where the machine has it and builds for itself, with the
# installation's files alone in its search path (ICU's are not).
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG AND NOT EMULATOR)
  run_checked(${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${prefix}/${INSTALL_LIBDIR}/pkgconfig --unset=PKG_CONFIG_PATH
    ${PKG_CONFIG} --cflags --libs orvoLogFormatMsg orvoLogRecords)
  separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
  separate_arguments(extra_flags UNIX_COMMAND "${C_FLAGS} ${LINK_FLAGS}")
  run_checked(${C_COMPILER} ${extra_flags} ${SOURCE_DIR}/consumer.c -o ${WORK_DIR}/consumer-pc ${pc_flags}
    -Wl,-rpath,${prefix}/${INSTALL_LIBDIR})
  run_checked(${clean_env} ${WORK_DIR}/consumer-pc)
  expect_output("${expected_output}")
endif()

# The installed examples: the configuration names the sample localization
# library by its bare name, which the loader finds beside the core.
set(examples ${prefix}/${INSTALL_EXAMPLES_DIR})
run_checked(${clean_env} ${EMULATOR} ${prefix}/${INSTALL_BINDIR}/orvolog-format${exe} -c ${examples}/orvolog.toml -l en -z UTC
  ${examples}/records.jsonl)
if(EXPECTED_EXAMPLES)
  file(READ ${EXPECTED_EXAMPLES} expected_examples)
else()
  set(installed "${run_output}")
  run_checked(${clean_env} ${EMULATOR} ${BUILD_TOOL} -c ${BUILD_EXAMPLES_DIR}/orvolog.toml -l en -z UTC
    ${BUILD_EXAMPLES_DIR}/records.jsonl)
  set(expected_examples "${run_output}")
  set(run_output "${installed}")
endif()
expect_output("${expected_examples}")

# The installation's own configuration, read without --config: the
# examples' one there, with its catalog folder named in full.
file(READ ${examples}/orvolog.toml system_config)
string(REPLACE "resource_dir = \"l10n\"" "resource_dir = \"${examples}/l10n\"" system_config "${system_config}")
file(WRITE ${prefix}/${INSTALL_SYSCONFDIR}/orvolog/orvolog.toml "${system_config}")
run_checked(${clean_env} ${EMULATOR} ${prefix}/${INSTALL_BINDIR}/orvolog-format${exe} -l en -z UTC
  ${examples}/records.jsonl)
expect_output("${expected_examples}")
file(REMOVE_RECURSE ${prefix}/${INSTALL_SYSCONFDIR})

# A named zone has its rules there too: the system's database, or on
# Windows the one installed beside the tool (2026-06-21T00:00:00Z).
file(WRITE ${WORK_DIR}/summer.jsonl "{\"type\":\"application\",\"time\":1782000000000}\n")
run_checked(${clean_env} ${EMULATOR} ${prefix}/${INSTALL_BINDIR}/orvolog-format${exe} -f time --time-format iso
  -z Europe/Berlin ${WORK_DIR}/summer.jsonl)
expect_output("2026-06-21T02:00:00.000+02:00\n")

# The installed tool finds its bundle by itself: its German labels are those
# of the build's bundle. Once the installed bundle is moved away, the tool's
# labels and the consumer's are the built-in English ones, so the German ones
# came from the moved installation (unless the machine has an installation of
# its own at the configured place, which would then be found).
file(WRITE ${WORK_DIR}/record.jsonl "{\"type\":\"application\"}\n")
set(tool ${EMULATOR} ${prefix}/${INSTALL_BINDIR}/orvolog-format${exe} -l de -f msgtype ${WORK_DIR}/record.jsonl)
run_checked(${clean_env} ${tool})
set(installed "${run_output}")
run_checked(${clean_env} ORVOLOG_RES_PATH=${BUILD_DIR}/resources ${tool})
if(NOT installed STREQUAL run_output)
  message(FATAL_ERROR "installed tool: \"${installed}\", with the build's bundle: \"${run_output}\"")
endif()
if(NOT EXISTS ${CONFIGURED_RES_DIR})
  file(RENAME ${prefix}/${INSTALL_RES_DIR} ${WORK_DIR}/moved-resources)
  run_checked(${clean_env} ${tool})
  if(installed STREQUAL run_output)
    message(FATAL_ERROR "the tool gives \"${installed}\" without its bundle too")
  endif()
  run_checked(${consumer_env} ${EMULATOR} ${WORK_DIR}/consumer/consumer${exe})
  expect_output("${expected_line}Application\nrecords too\n")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
