# Builds the installer the same way every time (cmake -P, at build time):
#   WIXL MSIBUILD WXS STAGING OUTPUT VERSION PRODUCT_CODE EPOCH PYTHON SET_SUMMARY
# wixl fills the package code with a random number and the summary's times with
# the moment; both are set afterwards, the package code derived from the content,
# as Windows Installer needs a new one whenever the content changes. The cabinet
# inside takes each file's time from the file: wixl is given copies carrying the
# release's time.
# The files gugudan.wxs names, which STAGING holds.
set(names gugudan.exe LICENSE.txt README.txt README.ko.txt)
set(digests "${VERSION}")
foreach(file ${names})
  file(SHA256 ${STAGING}/${file} digest)
  string(APPEND digests " ${file}=${digest}")
endforeach()
file(SHA256 ${WXS} digest)
string(APPEND digests " gugudan.wxs=${digest}")
string(UUID package_code NAMESPACE ${PRODUCT_CODE} NAME "${digests}" TYPE SHA1 UPPER)

set(files ${STAGING}-msi)
file(REMOVE_RECURSE ${files})
list(TRANSFORM names PREPEND ${STAGING}/ OUTPUT_VARIABLE staged)
file(COPY ${staged} DESTINATION ${files})
execute_process(COMMAND touch -d @${EPOCH} ${names}
                WORKING_DIRECTORY ${files} RESULT_VARIABLE failed)
if(NOT failed)
  # wixl finds the files named in the .wxs only relative to where it runs.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
            ${WIXL} -a x64 -D Version=${VERSION} -D ProductCode=${PRODUCT_CODE} -o ${OUTPUT}.part ${WXS}
    WORKING_DIRECTORY ${files} RESULT_VARIABLE failed)
endif()
if(NOT failed)
  # gugudan on PATH for every user: the installer appends its folder to the
  # system PATH and, on uninstall, removes that entry alone ("=-*": set on
  # install, removed with the component, the system's variable; "[~];" appends).
  # wixl writes no Environment table, nor the two actions that read it.
  execute_process(
    COMMAND ${MSIBUILD} ${OUTPUT}.part -q
      "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)"
      -q "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('PATH', '=-*PATH', '[~];[INSTALLDIR]', 'Program')"
      -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
      -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
    RESULT_VARIABLE failed)
endif()
if(NOT failed)
  execute_process(COMMAND ${PYTHON} ${SET_SUMMARY} ${OUTPUT}.part ${package_code} ${EPOCH}
                  RESULT_VARIABLE failed)
endif()
file(REMOVE_RECURSE ${files})
if(failed)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "the installer could not be built")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
