file(SIZE "${FILE}" _bytes)
math(EXPR _kib "${_bytes} / 1024")
get_filename_component(_name "${FILE}" NAME)
message(STATUS "${_name} (stripped): ${_bytes} bytes (${_kib} KiB); goal: at most 250368 bytes (the best single-header WebView2 peer)")
