# The framework's modules are interface libraries that carry their .cpp files, so every target that
# links one compiles the module into itself. The module code is compiled once per binary instead:
# the libraries of the plug-in's own code take only the modules' usage requirements, and each
# binary links the module code once, from one framework library below or, for the bundle, from the
# plug-in's shared code.

# The framework's configuration, the same for every translation unit of every binary (the module
# code included).
add_library(tarsiver_juce_settings INTERFACE)
target_compile_definitions(tarsiver_juce_settings INTERFACE
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0)
target_link_libraries(tarsiver_juce_settings INTERFACE juce::juce_recommended_config_flags)

# The usage requirements of some modules and of those they depend on: include folders, compile
# definitions (JUCE_MODULE_AVAILABLE_*, JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED, NDEBUG), options and
# features, with the settings above; none of their sources or libraries.
function(tarsiver_add_juce_usage name)
    add_library(${name} INTERFACE)
    foreach(module IN LISTS ARGN)
        foreach(property IN ITEMS INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES)
            set_property(TARGET ${name} APPEND PROPERTY INTERFACE_${property}
                "$<TARGET_PROPERTY:${module},INTERFACE_${property}>")
        endforeach()
    endforeach()
    target_link_libraries(${name} INTERFACE tarsiver_juce_settings)
endfunction()

# The code of some modules, compiled once into a static library for the programs that link it (and
# built only for them), with the usage requirements of the same modules. LIBRARIES are linked with
# the module code.
function(tarsiver_add_juce_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;LIBRARIES" ${ARGN})
    tarsiver_add_juce_usage(${name}_usage ${ARG_MODULES})
    add_library(${name} STATIC EXCLUDE_FROM_ALL)
    list(TRANSFORM ARG_MODULES PREPEND juce:: OUTPUT_VARIABLE module_targets)
    target_link_libraries(${name} PRIVATE ${module_targets} ${ARG_LIBRARIES} PUBLIC ${name}_usage)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
