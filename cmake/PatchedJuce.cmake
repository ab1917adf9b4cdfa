# Guards for faults inside JUCE 7.0.5's VST3 plug-in wrapper: a crafted state's private-data size that
# wraps the state's length, and host blocks longer than the prepared maximum overrunning the wrapper's
# scratch buffers. At configure time the wrapper source is copied from Debian's JUCE into the build
# directory, our patch is applied to the copy, and the plug-in's VST3 wrapper compiles that copy. Only the
# patches live in this repository.
#
# The wrapper's Linux message thread (utility/juce_LinuxMessageThread.h) is patched the same way. While no
# view is attached it serves the plug-in's posted messages and timers, and JUCE's loop polls for them every
# millisecond: several per cent of a core per process for nothing, the window closed. The patched thread
# sleeps in poll() on the run loop's descriptors and a wake pipe of its own until there is work (or a
# bounded time-out passes), and stop() wakes it, so a view attaching still stops it at once. The wrapper
# includes the header as "../utility/...", which the compiler resolves beside the patched wrapper first,
# so the patched copy takes the place of Debian's there.
#
# The plug-in's own copy of juce_gui_basics is compiled with a patched native/juce_linux_Windowing.cpp. There
# each window runs a timer at the display's refresh rate for as long as it exists, which wakes the message
# thread 60 times a second or more even when nothing needs painting: for an open plug-in window, more than
# the window's own painting costs. The patched window runs that timer only while repaints are waiting, and a
# repaint request starts it again; its vertical-blank listeners are called on the frames it draws. The host
# tool keeps Debian's module, as any host would.
#
# Its native/x11/juce_linux_XWindowSystem.cpp is patched too: when the first window (JUCE's Desktop) is made,
# JUCE asked the desktop's settings by running /usr/bin/gsettings (and dconf) as child processes wherever no
# XSETTINGS manager answers: for the dark mode, and on a display with a work area for each screen's scale,
# which a plug-in then ignores. Forking the host's process makes all its memory copy-on-write, and the
# audio thread's next block stalls on the page faults: a dropout when the window first opens. The patched copy
# takes the dark mode from XSETTINGS only (light without it; the editor does not use it) and asks no scale
# in a plug-in.
#
# The plug-in's copy of juce_core is compiled with a patched native/juce_posix_SharedCode.h, whose ChildProcess
# forked and then ran the program. The file chooser starts one for the desktop's dialog (zenity or kdialog) and
# to look for it ("which"): forking the host's process stalled the audio thread as above, at a click. The
# patched ChildProcess starts the program with posix_spawnp, which runs it without copying the host's memory.
#
# Its copy of juce_events is compiled with a patched messages/juce_MessageManager.cpp. The plug-in runs its own
# message thread, and the host's thread takes that thread's MessageManagerLock whenever it deletes an instance.
# The message thread marks the lock as gained and only then signals the taker's event; a taker that saw the mark
# before it began to wait returned, and could delete the lock (on its stack) before the signal, which then
# locked a dead mutex: a rare abort in glibc's pthread_mutex_lock under load. The patched taker first waits for
# the message thread to leave the lock's callback.

find_program(AMALGORA_PATCH_PROGRAM patch REQUIRED)

# Copies `relative_path` from one of Debian's JUCE module folders into `patched_dir`, with `patch_file` applied.
function(amalgora_patch_juce_file module_dir patched_dir relative_path patch_file)
    set(original "${module_dir}/${relative_path}")
    set(staging_dir "${patched_dir}/staging")

    # Debian ships the files with CRLF line ends; the patches are kept with LF ends.
    file(READ "${original}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${staging_dir}/${relative_path}" "${text}")

    execute_process(COMMAND "${AMALGORA_PATCH_PROGRAM}" --forward --batch --silent -p1 -d "${staging_dir}"
                            -i "${patch_file}"
                    RESULT_VARIABLE result)

    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Could not apply ${patch_file} to ${original}")
    endif()

    # Copied only when the result differs, so a new configure run does not rebuild the wrapper.
    configure_file("${staging_dir}/${relative_path}" "${patched_dir}/${relative_path}" COPYONLY)

    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}" "${patch_file}")
endfunction()

function(amalgora_use_patched_vst3_wrapper)
    get_target_property(module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(client_dir "${module_path}/juce_audio_plugin_client")
    set(patched_dir "${CMAKE_BINARY_DIR}/juce-patched")
    set(patched "${patched_dir}/VST3/juce_VST3_Wrapper.cpp")

    amalgora_patch_juce_file("${client_dir}" "${patched_dir}" "VST3/juce_VST3_Wrapper.cpp"
                             "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce_VST3_Wrapper.patch")
    amalgora_patch_juce_file("${client_dir}" "${patched_dir}" "utility/juce_LinuxMessageThread.h"
                             "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce_LinuxMessageThread.patch")

    # The wrapper's translation unit only includes the wrapper; ours includes the patched copy. Its other
    # relative includes ("../utility/...") resolve against Debian's module through the VST3 folder. The check
    # after it fails the build should the wrapper ever reach Debian's message thread instead of ours.
    set(unit "${patched_dir}/juce_audio_plugin_client_VST3.cpp")
    file(CONFIGURE OUTPUT "${unit}" CONTENT "#include \"${patched}\"

#if JucePlugin_Build_VST3 && (JUCE_LINUX || JUCE_BSD) && ! defined (AMALGORA_WAKING_PLUGIN_MESSAGE_THREAD)
 #error \"The VST3 wrapper did not include the patched juce_LinuxMessageThread.h\"
#endif
")

    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$" "${unit}")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${sources})
    target_include_directories(juce_audio_plugin_client_VST3 INTERFACE "${client_dir}/VST3")
endfunction()

# Targets whose property AMALGORA_PATCHED_JUCE is on compile the module from a patched unit; others from
# Debian's. The unit is a copy of the module's own, beside the patched native files, so its relative includes
# of those files find the copies; every other relative include falls through to Debian's module folder
# (-iquote). After the module's name come triples: a file inside the module, its patch in this folder, and a
# macro the patched file defines. The checks after the unit fail the build should it ever reach Debian's file
# instead of ours. Call it from the folder that defines the targets.
function(amalgora_use_patched_module module)
    get_target_property(module_path juce::${module} INTERFACE_JUCE_MODULE_PATH)
    set(module_dir "${module_path}/${module}")
    set(patched_dir "${CMAKE_BINARY_DIR}/juce-patched/${module}")
    set(original_unit "${module_dir}/${module}.cpp")
    set(unit "${patched_dir}/${module}.cpp")

    file(READ "${original_unit}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(APPEND text "\n")
    set(files ${ARGN})

    while(files)
        list(POP_FRONT files relative_path patch_file patched_macro)
        amalgora_patch_juce_file("${module_dir}" "${patched_dir}" "${relative_path}"
                                 "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${patch_file}")
        get_filename_component(file_name "${relative_path}" NAME)
        string(APPEND text "#if (JUCE_LINUX || JUCE_BSD) && ! defined (${patched_macro})
 #error \"${module} did not include the patched ${file_name}\"
#endif
")
    endwhile()

    file(WRITE "${patched_dir}/staging/${module}.cpp" "${text}")
    configure_file("${patched_dir}/staging/${module}.cpp" "${unit}" COPYONLY)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original_unit}")
    set_source_files_properties("${unit}" PROPERTIES COMPILE_OPTIONS "-w;-iquote;${module_dir}")

    get_target_property(sources ${module} INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE "^(.*/${module}\\.cpp)$"
         "$<IF:$<BOOL:$<TARGET_PROPERTY:AMALGORA_PATCHED_JUCE>>,${unit},\\1>")

    if(NOT sources MATCHES "AMALGORA_PATCHED_JUCE")
        message(FATAL_ERROR "${module} has no ${module}.cpp among its sources to replace")
    endif()

    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES ${sources})
endfunction()
