# Writes the service worker (cmake -P, at build time, once every other file of
# the site is written):
#   SITE NAMES TEMPLATE OUTPUT VERSION MINIFY
# NAMES, separated by commas, are the site's files but the worker; it caches them
# and the page's address, in a cache named by the version and a digest of their
# content.
string(REPLACE "," ";" NAMES "${NAMES}")
set(digests "")
set(GUGUDAN_CACHED_FILES "")
foreach(name ${NAMES})
  file(SHA256 ${SITE}/${name} digest)
  string(APPEND digests "${name} ${digest}\n")
  string(APPEND GUGUDAN_CACHED_FILES "\n  [\"${name}\", \"${digest}\"],")
  if(name STREQUAL "index.html")
    # The page's address is answered with the page.
    string(APPEND GUGUDAN_CACHED_FILES "\n  [\"./\", \"${digest}\"],")
  endif()
endforeach()
string(SHA256 all "${digests}")
string(SUBSTRING ${all} 0 16 GUGUDAN_SITE_DIGEST)
set(PROJECT_VERSION ${VERSION})
configure_file(${TEMPLATE} ${OUTPUT}.unminified @ONLY)
execute_process(COMMAND ${MINIFY} INPUT_FILE ${OUTPUT}.unminified OUTPUT_FILE ${OUTPUT}
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUTPUT}.unminified)
