# cux_harden(<target>): the usual protections of a distributed program, for the
# product's own code (cux, cux-sim and the libraries they are made of):
#   -fstack-protector-strong   canaries in functions with local arrays or addresses taken
#   -D_FORTIFY_SOURCE=2        checked libc calls; needs optimisation, and is left out
#                              under the sanitizers, which check the same calls themselves
#   -Wl,-z,relro,-z,now        full RELRO: relocations resolved at start, then read-only
# CUX_HARDEN=OFF leaves them all out.
function(cux_harden target)
  if(NOT CUX_HARDEN)
    return()
  endif()
  target_compile_options(${target} PRIVATE -fstack-protector-strong)
  if(NOT CUX_SANITIZE)
    target_compile_options(${target} PRIVATE
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE LINKER:-z,relro,-z,now)
  endif()
endfunction()
