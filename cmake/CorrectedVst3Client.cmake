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
    void setStateInformation (const void* data, int sizeAsInt)
    {
        bool unusedState = false;
        auto& flagToSet = juceVST3EditController != nullptr ? juceVST3EditController->inSetState : unusedState;
        const ScopedValueSetter<bool> scope (flagToSet, true);

        auto size = (uint64) sizeAsInt;

        // Check if this data was written with a newer JUCE version
        // and if it has the JUCE private data magic code at the end
        auto jucePrivDataIdentifierSize = std::strlen (kJucePrivateDataIdentifier);

        if ((size_t) size >= jucePrivDataIdentifierSize + sizeof (int64))
        {
            auto buffer = static_cast<const char*> (data);

            String magic (CharPointer_UTF8 (buffer + size - jucePrivDataIdentifierSize),
                          CharPointer_UTF8 (buffer + size));

            if (magic == kJucePrivateDataIdentifier)
            {
                // found a JUCE private data section
                uint64 privateDataSize;

                std::memcpy (&privateDataSize,
                             buffer + ((size_t) size - jucePrivDataIdentifierSize - sizeof (uint64)),
                             sizeof (uint64));

                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                size -= sizeof (uint64);
            }
        }

        if (size > 0)
            pluginInstance->setStateInformation (data, static_cast<int> (size));
    }
]=] [=[
    // Velmora: returns whether the plug-in took the state. A state is refused whole unless its
    // trailer's private data and the int64 before it lie inside the block and the private data is
    // what this client writes: its size field, trusted, sends the client reading far outside the
    // block, and ValueTree's reader of it trusts the counts inside. A refused state changes
    // nothing: the private data (the bypass flag) is applied only after the plug-in took its part.
    bool setStateInformation (const void* data, int sizeAsInt)
    {
        bool unusedState = false;
        auto& flagToSet = juceVST3EditController != nullptr ? juceVST3EditController->inSetState : unusedState;
        const ScopedValueSetter<bool> scope (flagToSet, true);

        auto size = (uint64) jmax (0, sizeAsInt);
        const char* privateData = nullptr;
        uint64 privateDataSize = 0;

        // Check if this data was written with a newer JUCE version
        // and if it has the JUCE private data magic code at the end
        auto jucePrivDataIdentifierSize = std::strlen (kJucePrivateDataIdentifier);

        if ((size_t) size >= jucePrivDataIdentifierSize + sizeof (int64))
        {
            auto buffer = static_cast<const char*> (data);

            String magic (CharPointer_UTF8 (buffer + size - jucePrivDataIdentifierSize),
                          CharPointer_UTF8 (buffer + size));

            if (magic == kJucePrivateDataIdentifier)
            {
                std::memcpy (&privateDataSize,
                             buffer + ((size_t) size - jucePrivDataIdentifierSize - sizeof (uint64)),
                             sizeof (uint64));

                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                const auto trailerBytes = jucePrivDataIdentifierSize + 2 * sizeof (uint64);

                if (size < trailerBytes || privateDataSize > size - trailerBytes)
                    return false;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
                privateData = buffer + size;

                if (privateDataSize > 0 && ! isPrivateDataAsWritten (privateData, privateDataSize))
                    return false;

                size -= sizeof (uint64);
            }
        }

        if (! restorePluginState (*pluginInstance, data, static_cast<int> (size)))
            return false;

        if (privateDataSize > 0)
            setJucePrivateStateInformation (privateData, static_cast<int> (privateDataSize));

        return true;
    }
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
    void loadStateData (const void* data, int size)
    {
       #if JUCE_VST3_CAN_REPLACE_VST2
        if (loadVST2CompatibleState ((const char*) data, size))
            return;
       #endif
        setStateInformation (data, size);
    }
]=] [=[
    // Velmora: whether the plug-in took the state.
    bool loadStateData (const void* data, int size)
    {
       #if JUCE_VST3_CAN_REPLACE_VST2
        if (loadVST2CompatibleState ((const char*) data, size))
            return true;
       #endif
        return setStateInformation (data, size);
    }
]=])

# setState reports a state the plug-in refused as refused, so that the host does
# not believe the project loaded.
velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
            loadStateData (block.getData(), (int) block.getSize());
            return true;
]=] [=[
            stateTaken = loadStateData (block.getData(), (int) block.getSize());
            return true;
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
        loadStateData (allData.getData(), (int) dataSize);
        return true;
]=] [=[
        stateTaken = loadStateData (allData.getData(), (int) dataSize);
        return true;
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
            if (! getHostType().isFruityLoops() && readFromMemoryStream (state))
                return kResultTrue;

            if (readFromUnknownStream (state))
                return kResultTrue;
]=] [=[
            // Velmora: a state read whole but refused is reported as refused.
            if (! getHostType().isFruityLoops() && readFromMemoryStream (state))
                return stateTaken ? kResultTrue : kResultFalse;

            if (readFromUnknownStream (state))
                return stateTaken ? kResultTrue : kResultFalse;
]=])

# While the host sets a parameter, JUCE drops every change the plug-in notifies,
# so the values a host's change of the algorithm loads never reach the host. Only
# the echo of the parameter the host sets is dropped here; the others go to the
# host: from the host's edit-controller call (which VST3 makes on the host's UI
# thread, whatever JUCE takes for its message thread on Linux) as edits, and from
# inside process() as that call's output parameter changes.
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

// Velmora: a normalised value from the host as the plug-in takes it: a NaN is the parameter's
// default, as the plug-in reads a NaN, so that controller, processor and saved state agree.
static double normalisedFromHost (const AudioProcessorParameter& param, double v)
{
    return std::isnan (v) ? (double) param.getDefaultValue() : jlimit (0.0, 1.0, v);
}
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
        bool setNormalized (Vst::ParamValue v) override
        {
            v = jlimit (0.0, 1.0, v);
]=] [=[
        bool setNormalized (Vst::ParamValue v) override
        {
            v = normalisedFromHost (param, v);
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

# JUCE notifies a parameter's listeners, the edit controller among them, under
# that parameter's lock, which process() takes too when the host automates it. An
# edit handed to the host from there makes the audio thread wait for the host, and
# deadlocks a host that takes one mutex in performEdit and around process(). So
# the controller keeps the plug-in's edits and hands them over with no lock held:
# as the host's own edit-controller call returns, else from the message thread.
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
            // NB: Cubase has problems if performEdit is called without setParamNormalized
            EditController::setParamNormalized (vstParamId, newValue);
            performEdit (vstParamId, newValue);
        }
]=] [=[
    // Velmora: the host's change goes in first; the edits it made the plug-in send go out as the
    // host's call returns, when the plug-in holds no lock.
    tresult PLUGIN_API setParamNormalized (Vst::ParamID tag, Vst::ParamValue value) override
    {
        const auto result = EditController::setParamNormalized (tag, value);
        sendEditsToHost();
        return result;
    }

    // Velmora: whether the host takes edits on this thread now: JUCE's message thread, or the
    // host's UI thread inside the host's own edit-controller call.
    static bool mayEditNow()
    {
        return hostChange.throughEditController || MessageManager::getInstance()->isThisTheMessageThread();
    }

    // Velmora: an edit kept for the host, in the order the plug-in made it.
    struct EditForHost
    {
        enum class Kind { begin, perform, end } kind;
        Vst::ParamID id;
        Vst::ParamValue value;
    };

    void keepEditForHost (EditForHost edit)
    {
        {
            const std::lock_guard<std::mutex> lock (editsForHostLock);
            editsForHost.push_back (edit);
        }

        if (! hostChange.throughEditController)
            editSender.triggerAsyncUpdate();
    }

    void sendEditsToHost()
    {
        std::vector<EditForHost> edits;

        {
            const std::lock_guard<std::mutex> lock (editsForHostLock);
            edits.swap (editsForHost);
        }

        for (const auto& edit : edits)
        {
            switch (edit.kind)
            {
                case EditForHost::Kind::begin:   beginEdit (edit.id); break;
                case EditForHost::Kind::perform: performEdit (edit.id, edit.value); break;
                case EditForHost::Kind::end:     endEdit (edit.id); break;
            }
        }
    }

    struct EditSender : private AsyncUpdater
    {
        explicit EditSender (JuceVST3EditController& c) : controller (c) {}
        ~EditSender() override { cancelPendingUpdate(); }
        using AsyncUpdater::triggerAsyncUpdate;
        void handleAsyncUpdate() override { controller.sendEditsToHost(); }
        JuceVST3EditController& controller;
    };

    std::mutex editsForHostLock;
    std::vector<EditForHost> editsForHost;
    EditSender editSender { *this };

    void beginGesture (Vst::ParamID vstParamId)
    {
        if (! inSetState && mayEditNow())
            keepEditForHost ({ EditForHost::Kind::begin, vstParamId, 0.0 });
    }

    void endGesture (Vst::ParamID vstParamId)
    {
        if (! inSetState && mayEditNow())
            keepEditForHost ({ EditForHost::Kind::end, vstParamId, 0.0 });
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
            // NB: Cubase has problems if performEdit is called without setParamNormalized
            EditController::setParamNormalized (vstParamId, newValue);
            keepEditForHost ({ EditForHost::Kind::perform, vstParamId, newValue });
        }
]=])

# A process() call longer than the block size the host announced runs as
# consecutive blocks of that size over the host's own buffers: the client's
# scratch buffers, sized by setupProcessing, hold no more. Each block takes the
# parameter changes the host placed before its end. Within a call, an algorithm
# change (a meta parameter) goes first, so that a value the host sets in the same
# call wins over the preset's, and the output changes report what runs.
velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
    void setParameterValue (Steinberg::int32 paramIndex, float value)
    {
        cachedParamValues.set (paramIndex, value);
    }
]=] [=[
    void setParameterValue (Steinberg::int32 paramIndex, float value)
    {
        cachedParamValues.set (paramIndex, value);
    }

    // Velmora: changes the value an output change of this parameter would report, if one is due.
    void setParameterValueWithoutNotifying (Steinberg::int32 paramIndex, float value)
    {
        cachedParamValues.setWithoutNotifying (paramIndex, value);
    }
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
    void processParameterChanges (Vst::IParameterChanges& paramChanges)
    {
        jassert (pluginInstance != nullptr);

        struct ParamChangeInfo
        {
            Steinberg::int32 offsetSamples = 0;
            double value = 0.0;
        };

        const auto getPointFromQueue = [] (Steinberg::Vst::IParamValueQueue* queue, Steinberg::int32 index)
        {
            ParamChangeInfo result;
            return queue->getPoint (index, result.offsetSamples, result.value) == kResultTrue
                   ? makeOptional (result)
                   : nullopt;
        };

        const auto numParamsChanged = paramChanges.getParameterCount();

        for (Steinberg::int32 i = 0; i < numParamsChanged; ++i)
        {
            if (auto* paramQueue = paramChanges.getParameterData (i))
            {
                const auto vstParamID = paramQueue->getParameterId();
                const auto numPoints  = paramQueue->getPointCount();

               #if JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS
                if (juceVST3EditController != nullptr && juceVST3EditController->isMidiControllerParamID (vstParamID))
                {
                    for (Steinberg::int32 point = 0; point < numPoints; ++point)
                    {
                        if (const auto change = getPointFromQueue (paramQueue, point))
                            addParameterChangeToMidiBuffer (change->offsetSamples, vstParamID, change->value);
                    }
                }
                else
               #endif
                if (const auto change = getPointFromQueue (paramQueue, numPoints - 1))
                {
                    if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamID))
                        setValueAndNotifyIfChanged (*param, (float) change->value);
                }
            }
        }
    }
]=] [=[
   #if JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS
    #error "Velmora's processParameterChanges does not map MIDI controllers"
   #endif

    // Velmora: the last value each queue reaches before `end` (in the whole call without one).
    static Optional<double> lastValueBefore (Vst::IParamValueQueue& queue, Optional<Steinberg::int32> end)
    {
        for (auto point = queue.getPointCount() - 1; point >= 0; --point)
        {
            Steinberg::int32 offset = 0;
            Vst::ParamValue value = 0.0;

            if (queue.getPoint (point, offset, value) == kResultTrue && (! end.hasValue() || offset < *end))
                return value;
        }

        return nullopt;
    }

    // Velmora: meta parameters first, so that a preset they load cannot override a value the host
    // sets in the same call; that value then replaces the preset's in the call's output changes.
    void processParameterChanges (Vst::IParameterChanges& paramChanges, Optional<Steinberg::int32> end)
    {
        const auto numQueues = paramChanges.getParameterCount();

        for (const auto metaParameters : { true, false })
        {
            for (Steinberg::int32 i = 0; i < numQueues; ++i)
            {
                auto* queue = paramChanges.getParameterData (i);

                if (queue == nullptr)
                    continue;

                const auto vstParamID = queue->getParameterId();
                auto* param = comPluginInstance->getParamForVSTParamID (vstParamID);

                if (param == nullptr || param->isMetaParameter() != metaParameters)
                    continue;

                if (const auto value = lastValueBefore (*queue, end))
                {
                    const auto v = (float) normalisedFromHost (*param, *value);
                    setValueAndNotifyIfChanged (*param, v);

                    if (! metaParameters)
                        comPluginInstance->setParameterValueWithoutNotifying (comPluginInstance->findCacheIndexForParamID (vstParamID), v);
                }
            }
        }
    }
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
        midiBuffer.clear();

        if (data.inputParameterChanges != nullptr)
            processParameterChanges (*data.inputParameterChanges);
]=] [=[
        // Velmora: a negative count would reach the client's copies as a huge size.
        if (data.numSamples < 0)
            return kInvalidArgument;

        midiBuffer.clear();

        if (data.inputParameterChanges != nullptr)
            processParameterChanges (*data.inputParameterChanges,
                                     data.numSamples > preparedBlockSize ? makeOptional ((Steinberg::int32) preparedBlockSize) : nullopt);
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudio<double> (data);
]=] [=[
            if      (processSetup.symbolicSampleSize == Vst::kSample32) processInBlocks<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processInBlocks<double> (data);
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {
]=] [=[
    static auto& busChannels (Vst::AudioBusBuffers& bus, detail::Tag<float>)  { return bus.channelBuffers32; }
    static auto& busChannels (Vst::AudioBusBuffers& bus, detail::Tag<double>) { return bus.channelBuffers64; }
    auto& channelViews (detail::Tag<float>)  { return channelViews32; }
    auto& channelViews (detail::Tag<double>) { return channelViews64; }

    // Velmora: the host's buses seen from sample `start` on, in the client's own views; false when
    // the views cannot hold them, which no host within any layout needs.
    template <typename FloatType>
    bool viewBusesFrom (int start, Vst::AudioBusBuffers*& buses, Steinberg::int32 numBuses,
                        size_t& usedBuses, size_t& usedChannels)
    {
        if (numBuses <= 0)
            return true;

        if (buses == nullptr || (size_t) numBuses > busViews.size() - usedBuses)
            return false;

        auto* views = busViews.data() + usedBuses;
        usedBuses += (size_t) numBuses;
        auto& channels = channelViews (detail::Tag<FloatType>{});

        for (Steinberg::int32 b = 0; b < numBuses; ++b)
        {
            views[b] = buses[b];
            auto* hostChannels = busChannels (buses[b], detail::Tag<FloatType>{});

            if (hostChannels == nullptr)
                continue;

            const auto numChannels = buses[b].numChannels;

            if (numChannels < 0 || (size_t) numChannels > channels.size() - usedChannels)
                return false;

            auto* viewChannels = channels.data() + usedChannels;
            usedChannels += (size_t) numChannels;

            for (Steinberg::int32 c = 0; c < numChannels; ++c)
                viewChannels[c] = hostChannels[c] != nullptr ? hostChannels[c] + start : nullptr;

            busChannels (views[b], detail::Tag<FloatType>{}) = viewChannels;
        }

        buses = views;
        return true;
    }

    // Velmora: a call of at most the prepared size as it is; a longer one as consecutive blocks of
    // that size, each after the parameter changes the host placed before its end.
    template <typename FloatType>
    void processInBlocks (Vst::ProcessData& data)
    {
        const auto numSamples = (int) data.numSamples;

        if (numSamples <= preparedBlockSize)
        {
            processAudio<FloatType> (data);
            return;
        }

        for (int start = 0; start < numSamples; start += preparedBlockSize)
        {
            const auto end = jmin (numSamples, start + preparedBlockSize);

            if (start > 0 && data.inputParameterChanges != nullptr)
                processParameterChanges (*data.inputParameterChanges,
                                         end < numSamples ? makeOptional ((Steinberg::int32) end) : nullopt);

            auto block = data;
            block.numSamples = end - start;
            size_t usedBuses = 0, usedChannels = 0;

            if (! viewBusesFrom<FloatType> (start, block.inputs, block.numInputs, usedBuses, usedChannels)
                || ! viewBusesFrom<FloatType> (start, block.outputs, block.numOutputs, usedBuses, usedChannels))
                return;

            processAudio<FloatType> (block);
        }
    }

    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
    void preparePlugin (double sampleRate, int bufferSize, CallPrepareToPlay callPrepareToPlay)
    {
        auto& p = getPluginInstance();
]=] [=[
    void preparePlugin (double sampleRate, int bufferSize, CallPrepareToPlay callPrepareToPlay)
    {
        // Velmora: at least one sample, and no more than a block needs: longer calls run as several
        // blocks, so a size the host gets wrong cannot ask for gigabytes.
        bufferSize = jlimit (1, largestPreparedBlock, bufferSize);
        preparedBlockSize = bufferSize;

        auto& p = getPluginInstance();
]=])

velmora_replace_once(wrapper "${VELMORA_CLIENT_WRAPPER}" [=[
    bool active = false;
]=] [=[
    bool active = false;

    // Velmora: the block size the client and the plug-in are prepared for, and views of the host's
    // buses from a later sample on, for the blocks of a longer call (audio thread only).
    static constexpr int largestPreparedBlock = 1 << 16;
    int preparedBlockSize = 1024;
    std::array<Vst::AudioBusBuffers, 16> busViews {};
    std::array<float*, 64> channelViews32 {};
    std::array<double*, 64> channelViews64 {};

    // Velmora: whether the plug-in took the state that setState read last.
    bool stateTaken = false;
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
