# A program that reads its settings file from beside itself, where its user edits it: every build of
# the program puts the shipped file there without losing the user's changes (PlaceUserSettings.cmake
# says how), and a clean leaves it alone.
function(quillora_user_settings program shipped)
  get_filename_component(name ${shipped} NAME)
  add_custom_target(${program}Settings
    COMMAND ${CMAKE_COMMAND} -DSHIPPED=${shipped} -DSETTINGS=$<TARGET_FILE_DIR:${program}>/${name}
            -DRECORD=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${program}Settings.dir/${name}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/PlaceUserSettings.cmake
    VERBATIM)
  add_dependencies(${program} ${program}Settings)
endfunction()
