# Makes the Windows packages from the install rules, in script mode (cmake -P), at build time:
#   <name>.zip             the host's own layout, unpacked into the OBS Studio folder:
#                          obs-plugins/64bit/ (kelvane.dll, lsl.dll) and data/obs-plugins/kelvane/;
#   <name>-programdata.zip the per-plug-in layout, unpacked into %ProgramData%\obs-studio\plugins:
#                          kelvane/bin/64bit/ and kelvane/data/;
#   <name>-setup.exe       the installer (NSIS), which installs the host layout's files.
#
# Variables: BINARY_DIR (the configured build), NAME (kelvane-<version>-windows-x64), VERSION,
# MODULE_DIR and DATA_DIR (the install rules' folders), INSTALL_TEXT, NSIS_SCRIPT, MAKENSIS.

foreach(variable BINARY_DIR NAME VERSION MODULE_DIR DATA_DIR INSTALL_TEXT NSIS_SCRIPT MAKENSIS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "kelvane_windows_package.cmake needs -D${variable}=...")
  endif()
endforeach()

set(module_dir "${MODULE_DIR}")
set(data_dir "${DATA_DIR}")
set(stage_root "${BINARY_DIR}/package")
set(host_stage "${stage_root}/${NAME}")
set(programdata_stage "${stage_root}/${NAME}-programdata")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${result})")
  endif()
endfunction()

file(REMOVE_RECURSE "${stage_root}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${host_stage}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "installing into ${host_stage} failed (${result}):\n${output}")
endif()

# Every installed file must sit in one of the two folders the host looks in, the data folder's
# locale/ (where the host reads the module's texts) or kelvane-align's folder inside the data
# folder: an install rule that puts a file anywhere else would ship it where neither layout has a
# place for it.
set(align_dir "${data_dir}/align")
file(GLOB_RECURSE installed RELATIVE "${host_stage}" "${host_stage}/*")
foreach(file IN LISTS installed)
  if(NOT file MATCHES "^(${module_dir}|${data_dir}|${data_dir}/locale|${align_dir})/[^/]+$")
    message(FATAL_ERROR "installed outside the host's plug-in and data folders: ${file}")
  endif()
endforeach()
file(COPY "${INSTALL_TEXT}" DESTINATION "${host_stage}")
run(${CMAKE_COMMAND} -E chdir "${host_stage}" ${CMAKE_COMMAND} -E tar cf "${BINARY_DIR}/${NAME}.zip"
    --format=zip kelvane-install.txt obs-plugins data)

file(MAKE_DIRECTORY "${programdata_stage}/kelvane/bin")
file(COPY "${host_stage}/${module_dir}" DESTINATION "${programdata_stage}/kelvane/bin")
file(COPY "${host_stage}/${data_dir}/" DESTINATION "${programdata_stage}/kelvane/data")
file(COPY "${INSTALL_TEXT}" DESTINATION "${programdata_stage}/kelvane")
run(${CMAKE_COMMAND} -E chdir "${programdata_stage}" ${CMAKE_COMMAND} -E tar cf
    "${BINARY_DIR}/${NAME}-programdata.zip" --format=zip kelvane)

# The installer's file lists, from the same staged tree: what it installs is what it removes.
set(install_lines "")
set(remove_lines "")
set(total_bytes 0)
set(folders "${module_dir}" "${data_dir}" "${data_dir}/locale")
if(IS_DIRECTORY "${host_stage}/${align_dir}")
  list(APPEND folders "${align_dir}")
endif()
foreach(folder IN LISTS folders)
  file(GLOB names LIST_DIRECTORIES false RELATIVE "${host_stage}/${folder}"
       "${host_stage}/${folder}/*")
  list(SORT names)
  string(REPLACE "/" "\\" windows_folder "${folder}")
  string(APPEND install_lines "  SetOutPath \"$INSTDIR\\${windows_folder}\"\n")
  foreach(name IN LISTS names)
    string(APPEND install_lines "  File \"${host_stage}/${folder}/${name}\"\n")
    string(APPEND remove_lines "  Delete \"$host_folder\\${windows_folder}\\${name}\"\n")
    file(SIZE "${host_stage}/${folder}/${name}" bytes)
    math(EXPR total_bytes "${total_bytes} + ${bytes}")
  endforeach()
  # The locale and align folders go with their files (only when empty: see the uninstaller's own
  # folder).
  if(folder STREQUAL "${data_dir}/locale" OR folder STREQUAL align_dir)
    string(APPEND remove_lines "  RMDir \"$host_folder\\${windows_folder}\"\n")
  endif()
endforeach()
math(EXPR total_kilobytes "(${total_bytes} + 1023) / 1024")
string(REPLACE "/" "\\" windows_module_dir "${module_dir}")
string(REPLACE "/" "\\" windows_data_dir "${data_dir}")
file(WRITE "${stage_root}/kelvane-files.nsh"
     "; Made by cmake/kelvane_windows_package.cmake from the staged install.\n"
     "!define MODULE_FOLDER \"${windows_module_dir}\"\n"
     "!define DATA_FOLDER \"${windows_data_dir}\"\n"
     "!define INSTALLED_KILOBYTES ${total_kilobytes}\n"
     "!macro install_files\n${install_lines}!macroend\n"
     "!macro remove_files\n${remove_lines}!macroend\n")

run(${MAKENSIS} -V2 -WX -NOCD "-DVERSION=${VERSION}" "-DFILES=${stage_root}/kelvane-files.nsh"
    "-DOUTFILE=${BINARY_DIR}/${NAME}-setup.exe" "${NSIS_SCRIPT}")
