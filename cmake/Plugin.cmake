find_package(JUCE 7.0.5 CONFIG REQUIRED)

# Definitions shared by every target that compiles JUCE.
set(VELMORA_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1)

juce_add_plugin(Velmora
    PRODUCT_NAME "Velmora"
    COMPANY_NAME "Tarnwick"
    VERSION 1.3.0
    BUNDLE_ID com.Tarnwick.Velmora
    PLUGIN_MANUFACTURER_CODE Tarn
    PLUGIN_CODE Qorv
    FORMATS VST3
    VST3_CATEGORIES Fx
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

include(${CMAKE_CURRENT_LIST_DIR}/CorrectedVst3Client.cmake)

file(GLOB VELMORA_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/source/processor/*.cpp
    ${PROJECT_SOURCE_DIR}/source/editor/*.cpp)
target_sources(Velmora PRIVATE ${VELMORA_SOURCES})
set_source_files_properties(${VELMORA_SOURCES} PROPERTIES COMPILE_OPTIONS "${VELMORA_WARNINGS}")

# JUCE's headers are not ours to keep warning-free.
target_include_directories(Velmora SYSTEM PRIVATE ${JUCE_MODULES_DIR})
target_include_directories(Velmora PRIVATE ${PROJECT_SOURCE_DIR}/source)
target_compile_definitions(Velmora PUBLIC ${VELMORA_JUCE_DEFINITIONS})
target_link_libraries(Velmora
    PRIVATE
        fv3
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

# The editor's page backgrounds and label typeface, compiled in.
set(VELMORA_RESOURCES
    "${PROJECT_SOURCE_DIR}/resources/Velmora Skin Page 1.png"
    "${PROJECT_SOURCE_DIR}/resources/Velmora Skin Page 2.png"
    "${PROJECT_SOURCE_DIR}/resources/DMSans-Regular.ttf")
juce_add_binary_data(VelmoraBinaryData SOURCES ${VELMORA_RESOURCES})
# JUCE's rule only watches the file list; rebuild when a resource itself changes.
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_VelmoraBinaryData/JuceLibraryCode/BinaryData1.cpp"
    APPEND DEPENDS ${VELMORA_RESOURCES})
target_link_libraries(Velmora PRIVATE VelmoraBinaryData)

# The plug-in's shared code (JUCE plus our processor and editor) is linked
# by the tests and tools too, so JUCE compiles once for all of them.
add_library(velmora_shared INTERFACE)
target_link_libraries(velmora_shared INTERFACE Velmora VelmoraBinaryData fv3 juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_include_directories(velmora_shared INTERFACE $<TARGET_PROPERTY:Velmora,INCLUDE_DIRECTORIES>)
target_compile_definitions(velmora_shared INTERFACE $<TARGET_PROPERTY:Velmora,COMPILE_DEFINITIONS>)

# The .so sits in <bundle>/Contents/x86_64-linux.
set(VELMORA_VST3_BUNDLE "$<TARGET_FILE_DIR:Velmora_VST3>/../..")

# Hosting the bundle needs JUCE compiled with VST3 hosting on: a second JUCE
# library, shared by the command-line host and the bundle tests.
add_library(velmora_host_juce STATIC)
target_link_libraries(velmora_host_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_include_directories(velmora_host_juce SYSTEM PRIVATE ${JUCE_MODULES_DIR})
target_compile_definitions(velmora_host_juce PUBLIC
    ${VELMORA_JUCE_DEFINITIONS}
    JUCE_PLUGINHOST_VST3=1
    JUCE_STANDALONE_APPLICATION=1)
target_include_directories(velmora_host_juce INTERFACE $<TARGET_PROPERTY:velmora_host_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(velmora_host_juce INTERFACE $<TARGET_PROPERTY:velmora_host_juce,COMPILE_DEFINITIONS>)
