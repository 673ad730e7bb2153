# Every folder builds the sources it holds: adding a file needs no edit here.
function(glidex_collect_sources out_var dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()
