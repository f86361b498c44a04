# qm_fuzz_targets(<library> <fuzz sources>...)
#
# Called by qm_library for a folder's *_fuzz.cc files. Nothing is built from
# them yet.
function(qm_fuzz_targets name)
endfunction()
