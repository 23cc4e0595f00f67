# The application manifest (resource type 24, id 1) of the shipped executables, made from one
# template, stub/res/app.manifest.in, for an execution level.
#
# Its form is what every system of theirs reads without fault: Windows 95 and NT 4 ignore the
# resource, Windows XP SP2 parses it (trustInfo carries exactly one namespace declaration; a
# second one on it or inside it makes that parser fail), and Vista to Windows 10/11 take the
# execution level and, from the supportedOS entries, apply no compatibility shims. It is compact
# XML, without blanks, comments or an attribute given its default (uiAccess, false), because it
# adds to every installer's size.

# Writes the manifest for `level` (requireAdministrator or asInvoker) as app.manifest into a
# folder of the build tree, and sets out_dir to that folder, for the resource compiler's -I.
function(ravelpod_manifest level out_dir)
  set(_dir "${CMAKE_BINARY_DIR}/manifest/${level}")
  set(RAVELPOD_EXECUTION_LEVEL "${level}")
  configure_file("${PROJECT_SOURCE_DIR}/stub/res/app.manifest.in" "${_dir}/app.manifest" @ONLY)
  set(${out_dir} "${_dir}" PARENT_SCOPE)
endfunction()
