# Compiler warnings for the project's own code. JUCE's module units compile inside our targets (JUCE
# hands them over as interface sources), so they are built with warnings off, and JUCE's include folders
# are system folders: a warning then always names a line of ours.

set(AMALGORA_WARNINGS -Wall -Wextra -Wshadow)

# GCC 12's AVX-512 intrinsics start their masked results from a self-initialised vector, which its
# uninitialised-use check reports wherever they are inlined. Code built for AVX-512 leaves that check out;
# the baseline build of the same sources keeps it.
set(AMALGORA_AVX512_WARNING_EXCEPTIONS -Wno-uninitialized -Wno-maybe-uninitialized)

# JUCE's include folders (its modules and the SDKs they bring) become system folders for every consumer.
function(amalgora_mark_juce_headers_as_system)
    get_property(modules GLOBAL PROPERTY _juce_module_names)
    foreach(target IN LISTS modules ITEMS juce_vst3_headers juce_lilv_headers juce_ara_headers)
        if(TARGET ${target})
            get_target_property(folders ${target} INTERFACE_INCLUDE_DIRECTORIES)
            if(folders)
                set_property(TARGET ${target} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${folders})
            endif()
        endif()
    endforeach()
endfunction()

# JUCE's module units (and our patched copy of its VST3 wrapper) compile without warnings in the targets
# of the calling folder.
function(amalgora_quiet_juce_units)
    get_target_property(modules_path juce::juce_core INTERFACE_JUCE_MODULE_PATH)
    file(GLOB units "${modules_path}/*/*.cpp" "${modules_path}/*/*.c")
    list(APPEND units "${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client_VST3.cpp")
    set_source_files_properties(${units} PROPERTIES COMPILE_OPTIONS -w)
endfunction()
