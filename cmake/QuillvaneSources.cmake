# quillvane_layer_sources(<out-var>): the .cpp files of the calling folder for this platform.
# Files ending in _win.cpp build only on Windows, files ending in _posix.cpp everywhere else.
function(quillvane_layer_sources out)
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    if(WIN32)
        list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
    else()
        list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
    endif()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()
