# amalgora_add_instruction_set_build(<Namespace> <Name> SOURCES <files...> FLAGS <flags...>): compiles the
# sources with the build's flags (and <NAMESPACE>_BUILD=<Name>, e.g. AMALGORA_ENGINE_BUILD=Avx2, which puts
# them into namespace <Namespace>::<Name>), then joins them into one object in which every defined function
# except the build's entry table <Namespace>::<Name>::build is made local. Inline library code (JUCE, Eigen,
# std) instantiated with the wide instructions thereby stays private to the build: the linker cannot pick
# it for a baseline caller. The object joins the Amalgora library.
function(amalgora_add_instruction_set_build space name)
    cmake_parse_arguments(PARSE_ARGV 2 build "" "DEFINE" "SOURCES;FLAGS")
    set(objects amalgora_${space}_${name})
    add_library(${objects} OBJECT ${build_SOURCES})
    target_compile_definitions(${objects} PRIVATE
        $<TARGET_PROPERTY:Amalgora,COMPILE_DEFINITIONS> ${build_DEFINE}=${name})
    target_include_directories(${objects} PRIVATE $<TARGET_PROPERTY:Amalgora,INCLUDE_DIRECTORIES>)
    # The library's headers from outside the project stay system headers here too.
    target_include_directories(${objects} SYSTEM PRIVATE $<TARGET_PROPERTY:Amalgora,INTERFACE_SYSTEM_INCLUDE_DIRECTORIES>
                                                 $<TARGET_PROPERTY:Eigen3::Eigen,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${objects} PRIVATE $<TARGET_PROPERTY:Amalgora,COMPILE_OPTIONS> ${build_FLAGS})
    set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                                                VISIBILITY_INLINES_HIDDEN ON)

    set(script ${PROJECT_SOURCE_DIR}/cmake/join-instruction-set-build.sh)
    set(joined ${CMAKE_CURRENT_BINARY_DIR}/${space}${name}.o)
    add_custom_command(OUTPUT ${joined}
        COMMAND ${script} ${joined} "${CMAKE_LINKER}" "${CMAKE_NM}" "${CMAKE_OBJCOPY}" ${space} ${name}
                $<TARGET_OBJECTS:${objects}>
        DEPENDS ${objects} $<TARGET_OBJECTS:${objects}> ${script}
        COMMAND_EXPAND_LISTS
        VERBATIM)
    # The library is defined in another directory, so it needs a target to order the step and to be told
    # that the object is generated.
    add_custom_target(${objects}_joined DEPENDS ${joined})
    add_dependencies(Amalgora ${objects}_joined)
    set_source_files_properties(${joined} TARGET_DIRECTORY Amalgora PROPERTIES GENERATED TRUE EXTERNAL_OBJECT TRUE)
    target_sources(Amalgora PRIVATE ${joined})
endfunction()

# The flags of the two wide builds.
set(AMALGORA_AVX2_FLAGS -mavx -mavx2 -mfma -ffp-contract=off)
set(AMALGORA_AVX512_FLAGS -mavx -mavx2 -mfma -mavx512f -mavx512dq -mavx512bw -mavx512vl -mprefer-vector-width=512
                          -ffp-contract=off ${AMALGORA_AVX512_WARNING_EXCEPTIONS})
