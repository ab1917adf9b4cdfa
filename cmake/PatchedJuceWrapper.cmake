# Guards for faults inside JUCE 7.0.5's VST3 plug-in wrapper: a crafted state's private-data size that
# wraps the state's length, and host blocks longer than the prepared maximum overrunning the wrapper's
# scratch buffers. At configure time the wrapper source is copied from Debian's JUCE into the build
# directory, our patch is applied to the copy, and the plug-in's VST3 wrapper compiles that copy. Only the
# patch lives in this repository.

find_program(AMALGORA_PATCH_PROGRAM patch REQUIRED)

function(amalgora_use_patched_vst3_wrapper)
    get_target_property(module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(client_dir "${module_path}/juce_audio_plugin_client")
    set(original "${client_dir}/VST3/juce_VST3_Wrapper.cpp")
    set(patch_file "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce_VST3_Wrapper.patch")
    set(patched_dir "${CMAKE_BINARY_DIR}/juce-patched")
    set(staging_dir "${patched_dir}/staging")
    set(patched "${patched_dir}/VST3/juce_VST3_Wrapper.cpp")

    # Debian ships the file with CRLF line ends; the patch is kept with LF ends.
    file(READ "${original}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${staging_dir}/VST3/juce_VST3_Wrapper.cpp" "${text}")

    execute_process(COMMAND "${AMALGORA_PATCH_PROGRAM}" --forward --batch --silent -p1 -d "${staging_dir}"
                            -i "${patch_file}"
                    RESULT_VARIABLE result)

    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Could not apply ${patch_file} to ${original}")
    endif()

    # Copied only when the result differs, so a new configure run does not rebuild the wrapper.
    configure_file("${staging_dir}/VST3/juce_VST3_Wrapper.cpp" "${patched}" COPYONLY)

    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}" "${patch_file}")

    # The wrapper's translation unit only includes the wrapper; ours includes the patched copy. Its
    # relative includes ("../utility/...") resolve against Debian's module through the VST3 folder.
    set(unit "${patched_dir}/juce_audio_plugin_client_VST3.cpp")
    file(CONFIGURE OUTPUT "${unit}" CONTENT "#include \"${patched}\"\n")

    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$" "${unit}")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${sources})
    target_include_directories(juce_audio_plugin_client_VST3 INTERFACE "${client_dir}/VST3")
endfunction()
