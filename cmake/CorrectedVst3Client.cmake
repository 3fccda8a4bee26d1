# JUCE's VST3 client is compiled into our bundle from the installed modules, so
# its faults run inside our plug-in. None of JUCE's source is kept here: at
# configure time the client is copied into the build tree with the few lines
# below corrected, and configure stops when a line it corrects is not found
# exactly once, so that a JUCE update cannot drop a correction unnoticed.

set(VELMORA_CLIENT_FIXES "${CMAKE_BINARY_DIR}/juce_client_fixes")
set(VELMORA_CLIENT_WRAPPER "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set(VELMORA_CLIENT_COMMON "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")

# Replaces `old` in the variable named `text` by `new`; `old` must occur exactly once.
function(velmora_replace_once text file old new)
    string(FIND "${${text}}" "${old}" first)
    string(FIND "${${text}}" "${old}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "${file} no longer holds this text exactly once:\n${old}\n"
                            "Check whether this JUCE still needs the correction and update cmake/CorrectedVst3Client.cmake.")
    endif()
    string(REPLACE "${old}" "${new}" result "${${text}}")
    set(${text} "${result}" PARENT_SCOPE)
endfunction()

# Writes `text` to `file` only when it changed, so reconfiguring recompiles nothing.
function(velmora_write_if_changed file text)
    file(WRITE "${file}.new" "${text}")
    file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
    file(REMOVE "${file}.new")
endfunction()

# Debian's files have CRLF line endings; file(READ) gives LF.
file(READ "${VELMORA_CLIENT_WRAPPER}" wrapper)

# The private-data trailer comes from the saved state. Its size field, trusted,
# sends the client reading far outside the block; ValueTree's reader of the
# private data trusts the counts in it, so a few bytes can ask it for billions
# of properties or children. A state whose trailer is not what this client
# writes is refused whole. And a state the plug-in refuses changes nothing, the
# bypass flag in the private data included: the client applies the private
# data only after the plug-in took its part, which restorePluginState (ours)
# tells it.
velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
#include <juce_audio_processors/format_types/juce_VST3Common.h>
]=] [=[
#include <juce_audio_processors/format_types/juce_VST3Common.h>
#include <processor/RestoreState.h>
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
    void setJucePrivateStateInformation (const void* data, int sizeInBytes)
]=] [=[
    // Velmora: whether `data` is private data as this client writes it (the bypass flag, either way).
    bool isPrivateDataAsWritten (const char* data, uint64 sizeInBytes) const
    {
        for (const auto bypassed : { false, true })
        {
            ValueTree written (kJucePrivateDataIdentifier);
            written.setProperty ("Bypass", var (bypassed), nullptr);
            MemoryOutputStream out;
            written.writeToStream (out);

            if (out.getDataSize() == sizeInBytes && std::memcmp (out.getData(), data, out.getDataSize()) == 0)
                return true;
        }

        return false;
    }

    void setJucePrivateStateInformation (const void* data, int sizeInBytes)
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                size -= sizeof (uint64);
            }
        }
]=] [=[
                // Velmora: refuse the state unless the private data and the int64 before it lie
                // inside the block, and the private data is what this client writes.
                const auto trailerBytes = jucePrivDataIdentifierSize + 2 * sizeof (uint64);

                if (size < trailerBytes || privateDataSize > size - trailerBytes)
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0 && ! isPrivateDataAsWritten (buffer + size, privateDataSize))
                    return;

                const auto* privateData = buffer + size;
                size -= sizeof (uint64);

                // Velmora: the private data only with a state the plug-in took.
                if (restorePluginState (*pluginInstance, data, static_cast<int> (size)) && privateDataSize > 0)
                    setJucePrivateStateInformation (privateData, static_cast<int> (privateDataSize));

                return;
            }
        }
]=])

# While the host sets a parameter, JUCE drops every change the plug-in notifies,
# so the values a host's change of the algorithm loads never reach the host. Only
# the echo of the parameter the host sets is dropped here; the others go to the
# host at once: from inside the host's edit-controller call (which VST3 makes on
# the host's UI thread, whatever JUCE takes for its message thread on Linux) as
# edits, and from inside process() as that call's output parameter changes.
velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
static thread_local bool inParameterChangedCallback = false;

static void setValueAndNotifyIfChanged (AudioProcessorParameter& param, float newValue)
{
    if (param.getValue() == newValue)
        return;

    const InParameterChangedCallbackSetter scopedSetter { inParameterChangedCallback };
    param.setValueNotifyingHost (newValue);
}
]=] [=[
// Velmora: the parameter the host is setting on this thread, and whether it sets it through the
// edit controller (on its UI thread) rather than in process().
struct HostChange
{
    AudioProcessorParameter* parameter = nullptr;
    bool throughEditController = false;
};

static thread_local HostChange hostChange;

static void setValueAndNotifyIfChanged (AudioProcessorParameter& param, float newValue, bool throughEditController = false)
{
    if (param.getValue() == newValue)
        return;

    const ScopedValueSetter<HostChange> scopedSetter (hostChange, { &param, throughEditController });
    param.setValueNotifyingHost (newValue);
}
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
                if (! owner.vst3IsPlaying)
                    setValueAndNotifyIfChanged (param, (float) v);
]=] [=[
                if (! owner.vst3IsPlaying)
                    setValueAndNotifyIfChanged (param, (float) v, true);
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
        inParameterChangedCallback = false;
]=] [=[
        hostChange = {};
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
    void beginGesture (Vst::ParamID vstParamId)
    {
        if (! inSetState && MessageManager::getInstance()->isThisTheMessageThread())
            beginEdit (vstParamId);
    }

    void endGesture (Vst::ParamID vstParamId)
    {
        if (! inSetState && MessageManager::getInstance()->isThisTheMessageThread())
            endEdit (vstParamId);
    }

    void paramChanged (Steinberg::int32 parameterIndex, Vst::ParamID vstParamId, double newValue)
    {
        if (inParameterChangedCallback || inSetState)
            return;

        if (MessageManager::getInstance()->isThisTheMessageThread())
        {
]=] [=[
    // Velmora: whether the host takes edits on this thread now: JUCE's message thread, or the
    // host's UI thread inside the host's own edit-controller call.
    static bool mayEditNow()
    {
        return hostChange.throughEditController || MessageManager::getInstance()->isThisTheMessageThread();
    }

    void beginGesture (Vst::ParamID vstParamId)
    {
        if (! inSetState && mayEditNow())
            beginEdit (vstParamId);
    }

    void endGesture (Vst::ParamID vstParamId)
    {
        if (! inSetState && mayEditNow())
            endEdit (vstParamId);
    }

    void paramChanged (Steinberg::int32 parameterIndex, Vst::ParamID vstParamId, double newValue)
    {
        // Velmora: the host knows the value it is setting; every other change goes to it.
        const auto isEchoOfHostChange = hostChange.parameter != nullptr
                                     && hostChange.parameter == audioProcessor->getParamForVSTParamID (vstParamId);

        if (isEchoOfHostChange || inSetState)
            return;

        if (mayEditNow())
        {
]=])

file(READ "${VELMORA_CLIENT_COMMON}" common)

# Copying a bus's mapping allocates its index table in every process call.
velmora_replace_once(common "${VELMORA_CLIENT_COMMON}" [=[
            const auto mapping = map[busIndex];
]=] [=[
            // Velmora: a reference; a copy allocates on the audio thread in every block.
            const auto& mapping = map[busIndex];
]=])

# Laid out like the modules: JUCE's VST3 unity file, copied as it is, includes
# the corrected wrapper beside it; the wrapper's relative includes find JUCE's
# utility folder through a link, and its include of juce_VST3Common.h finds the
# corrected copy first on the include path.
set(unity_file "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
set(fixed_unity_file "${VELMORA_CLIENT_FIXES}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
velmora_write_if_changed("${VELMORA_CLIENT_FIXES}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp" "${wrapper}")
velmora_write_if_changed("${VELMORA_CLIENT_FIXES}/juce_audio_processors/format_types/juce_VST3Common.h" "${common}")
file(COPY_FILE "${unity_file}" "${fixed_unity_file}" ONLY_IF_DIFFERENT)
file(CREATE_LINK "${JUCE_MODULES_DIR}/juce_audio_plugin_client/utility"
     "${VELMORA_CLIENT_FIXES}/juce_audio_plugin_client/utility" SYMBOLIC)

# A JUCE update reruns this check.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${VELMORA_CLIENT_WRAPPER}" "${VELMORA_CLIENT_COMMON}" "${unity_file}")

get_target_property(client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND client_sources "${unity_file}" unity_index)
if(unity_index EQUAL -1)
    message(FATAL_ERROR "juce_audio_plugin_client_VST3 no longer compiles ${unity_file}: update cmake/CorrectedVst3Client.cmake.")
endif()
list(REMOVE_AT client_sources ${unity_index})
list(APPEND client_sources "${fixed_unity_file}")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${client_sources}")
target_include_directories(Velmora_VST3 BEFORE PRIVATE "${VELMORA_CLIENT_FIXES}")
# The client calls restorePluginState, declared in our sources.
target_include_directories(Velmora_VST3 PRIVATE "${PROJECT_SOURCE_DIR}/source")
