# VERSION resources made at build time by tools/versiongen.
#
#   dm_version_resource(<output> <fields file>)
#
# Writes <output> (absolute, or relative to the current binary folder), the VS_VERSIONINFO data described
# by the fields file ("NAME value" lines: FILEVERSION, PRODUCTVERSION and the texts of the string table).
# Name <output> in a resource list as "VERSION 1 @<output>" and make the program depend on a target that
# builds it.
include_guard(GLOBAL)

function(dm_version_resource output fields)
  if(NOT IS_ABSOLUTE "${output}")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${output}")
  endif()
  get_filename_component(fields "${fields}" ABSOLUTE)
  get_filename_component(dir "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND versiongen "${fields}" "${output}"
    DEPENDS versiongen "${fields}"
    COMMENT "Version resource ${output}" VERBATIM)
endfunction()
