# Warnings for our own targets; third-party code gets none of these.
function(dm_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
