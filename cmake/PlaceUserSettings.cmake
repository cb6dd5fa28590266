# Puts the shipped settings file SHIPPED at SETTINGS, where its program reads it and its user edits
# it, as a package manager treats a configuration file. RECORD holds the shipped file as the build
# last saw it. A file at SETTINGS that is missing, or still what the build put there, gets the
# shipped one; any other is the user's and stays, and when the shipped file has changed since the
# last build, one line says so. Run with cmake -P and -DSHIPPED, -DSETTINGS, -DRECORD.
cmake_minimum_required(VERSION 3.25)
get_filename_component(record_folder "${RECORD}" DIRECTORY)
file(MAKE_DIRECTORY "${record_folder}")
file(SHA256 "${SHIPPED}" shipped)
if(EXISTS "${RECORD}")
  file(SHA256 "${RECORD}" recorded)
else()
  # A tree built before the record was kept, where every build copied the shipped file: a file at
  # SETTINGS that differs from it was changed by the user since.
  set(recorded "${shipped}")
endif()

if(NOT EXISTS "${SETTINGS}")
  file(COPY_FILE "${SHIPPED}" "${SETTINGS}")
else()
  file(SHA256 "${SETTINGS}" current)
  if(current STREQUAL recorded)
    file(COPY_FILE "${SHIPPED}" "${SETTINGS}" ONLY_IF_DIFFERENT)
  elseif(NOT current STREQUAL shipped AND NOT recorded STREQUAL shipped)
    message(NOTICE "The shipped ${SHIPPED} changed; the build kept your ${SETTINGS} "
                   "(copy the shipped file over it to take the change).")
  endif()
endif()
file(COPY_FILE "${SHIPPED}" "${RECORD}" ONLY_IF_DIFFERENT)
