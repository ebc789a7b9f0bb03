# Builds the installer with makensis; run as `cmake -P` by the build (installer/CMakeLists.txt),
# by scripts/sign.sh and by the tests, so that all of them build it the same way.
#
#   -DMAKENSIS=<makensis>  -DSCRIPT=<CartTorvanel.nsi>  -DSETTINGS=<settings.nsh from the build>
#   -DPROGRAM_EXE=<CartTorvanel.exe>  -DICON=<icon.ico>  -DOUTFILE=<setup.exe>  -DSOURCE_DIR=<checkout>
#   optional: -DPRODUCT_VERSION=<x.y.z>  -DBOOTSTRAPPER_URL=<url>  -DBOOTSTRAPPER_SIGNER=<name>
#             -DSIGN_COMMAND=<command>  -DUNINSTALLER_COPY=<where the signed uninstaller is copied>
#             -DINSPECT=1 (no compression, so that every string it carries can be searched)
#             -DBOOTSTRAPPER_TEST_ROOT=<SHA-256 of a root certificate, lower-case hex>: a test
#               build's bootstrapper may chain to that root as well as to Microsoft's. A release
#               never sets it.
#             -DPLUGIN_DIR=<folder holding CartTorvanelSetup.dll> (default: plugins/ beside SETTINGS)
#             -DWINGET_OUT=<folder>: also write the Windows Package Manager manifest of this
#               installer there (installer/winget/*.yaml.in, with the installer's SHA-256)
#
# Every time the installer carries (the program file's date, the header's time stamp) is
# SOURCE_DATE_EPOCH when set, else the last commit's, so two builds of one commit give the same
# bytes wherever and whenever they run.
foreach(var MAKENSIS SCRIPT SETTINGS PROGRAM_EXE ICON OUTFILE SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildInstaller.cmake: ${var} is not set")
  endif()
endforeach()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0 OR epoch STREQUAL "")
    message(FATAL_ERROR "No SOURCE_DATE_EPOCH and no git history in ${SOURCE_DIR}: "
                        "set SOURCE_DATE_EPOCH to the release's time")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '${epoch}'")
endif()

get_filename_component(out_dir "${OUTFILE}" DIRECTORY)
get_filename_component(out_name "${OUTFILE}" NAME_WE)
set(stage "${out_dir}/${out_name}.stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
file(COPY_FILE "${PROGRAM_EXE}" "${stage}/program.exe")
execute_process(COMMAND touch -d "@${epoch}" "${stage}/program.exe" COMMAND_ERROR_IS_FATAL ANY)

# The installer's plug-in, with the release's time too (NSIS stores its date like any file's).
if(NOT DEFINED PLUGIN_DIR OR PLUGIN_DIR STREQUAL "")
  get_filename_component(PLUGIN_DIR "${SETTINGS}" DIRECTORY)
  set(PLUGIN_DIR "${PLUGIN_DIR}/plugins")
endif()
if(NOT EXISTS "${PLUGIN_DIR}/CartTorvanelSetup.dll")
  message(FATAL_ERROR "${PLUGIN_DIR}/CartTorvanelSetup.dll is not built (cmake --build --preset windows)")
endif()
file(MAKE_DIRECTORY "${stage}/plugins")
file(COPY_FILE "${PLUGIN_DIR}/CartTorvanelSetup.dll" "${stage}/plugins/CartTorvanelSetup.dll")
execute_process(COMMAND touch -d "@${epoch}" "${stage}/plugins/CartTorvanelSetup.dll" COMMAND_ERROR_IS_FATAL ANY)

find_program(PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(PYTHON python3 REQUIRED)
# The wizard's images, drawn from the program's icon for 100, 150 and 200 %.
get_filename_component(icon_dir "${ICON}" DIRECTORY)
execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/wizard_art.py" "${icon_dir}/icon.ico" "${stage}"
                COMMAND_ERROR_IS_FATAL ANY)
# NSIS stores each file's date: these carry the release's time too.
execute_process(COMMAND touch -d "@${epoch}" "${stage}/wizard-100.bmp" "${stage}/wizard-150.bmp"
                        "${stage}/wizard-200.bmp" COMMAND_ERROR_IS_FATAL ANY)
set(defines
  "-DSETTINGS=${SETTINGS}" "-DPROGRAM_EXE=${stage}/program.exe" "-DICON=${ICON}"
  "-DOUTFILE=${OUTFILE}" "-DSTAGE=${stage}" "-DPYTHON=${PYTHON}" "-DSOURCE_DATE_EPOCH=${epoch}")
foreach(var PRODUCT_VERSION BOOTSTRAPPER_URL BOOTSTRAPPER_SIGNER BOOTSTRAPPER_TEST_ROOT SIGN_COMMAND
            UNINSTALLER_COPY INSPECT)
  if(DEFINED ${var} AND NOT "${${var}}" STREQUAL "")
    list(APPEND defines "-D${var}=${${var}}")
  endif()
endforeach()

file(REMOVE "${OUTFILE}")
execute_process(COMMAND "${MAKENSIS}" -V2 -WX -NOCD ${defines} "${SCRIPT}"
                RESULT_VARIABLE result)
file(REMOVE_RECURSE "${stage}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "makensis failed (${result})")
endif()

if(DEFINED WINGET_OUT AND NOT WINGET_OUT STREQUAL "")
  # The values the installer was built with: the settings file, overridden by the command line.
  file(STRINGS "${SETTINGS}" lines REGEX "^ *!define [A-Z_]+ \".*\"$")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^ *!define ([A-Z_]+) \"(.*)\"$" "\\1;\\2" pair "${line}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    if(NOT DEFINED ${name})
      set(${name} "${value}")
    endif()
  endforeach()
  # The release's day, from the same time as everything else the build stamps: string(TIMESTAMP)
  # takes SOURCE_DATE_EPOCH from the environment.
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP RELEASE_DATE "%Y-%m-%d" UTC)
  get_filename_component(INSTALLER_NAME "${OUTFILE}" NAME)
  set(INSTALLER_URL "${RELEASE_URL}${INSTALLER_NAME}")
  file(SHA256 "${OUTFILE}" INSTALLER_SHA256)
  string(TOUPPER "${INSTALLER_SHA256}" INSTALLER_SHA256)
  file(GLOB templates "${CMAKE_CURRENT_LIST_DIR}/winget/*.yaml.in")
  file(REMOVE_RECURSE "${WINGET_OUT}")
  foreach(template IN LISTS templates)
    get_filename_component(name "${template}" NAME)
    string(REGEX REPLACE "\\.in$" "" name "${name}")
    configure_file("${template}" "${WINGET_OUT}/${name}" @ONLY)
  endforeach()
endif()
